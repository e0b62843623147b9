// A small reservation manager for the guide's tests: ITaskScheduler in process, with the
// update events on a connection point and a reservation page that Reserve opens prefilled.
// Confirming the page adds the reservation and announces it, as the manager does.
#pragma once

#include "interface/task_scheduler_ids.h"
#include "platform/com/class_table.h"
#include "platform/com/connection_point.h"
#include "platform/win/win_time.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <unistd.h>

#include <string>
#include <vector>

struct FakeTask {
  std::string title, genre;
  DATE start = 0, stop = 0;
  LONG week = 0, quality = 1, server = 0, channel = 0, state = 0;
};

class CFakeTaskScheduler final
    : public pel::CComObjectBase<CFakeTaskScheduler, ITaskScheduler, IConnectionPointContainer> {
 public:
  CFakeTaskScheduler() : point_(new pel::CConnectionPoint(this, pel::scheduler::DIID_ITaskSchedulerEvents)) {}
  ~CFakeTaskScheduler() override {
    delete page;
    point_->UnadviseAll();
    point_->Detach();
    point_->Release();
  }

  std::vector<FakeTask> tasks;
  std::vector<std::string> calls;
  QPointer<QDialog> page;  // the reservation page Reserve opened
  QLineEdit* pageTitle = nullptr;
  QLineEdit* pageGenre = nullptr;
  QLabel* pageTimes = nullptr;
  QLabel* pageChannel = nullptr;
  QPushButton* pageOk = nullptr;

  void Fire(UINT code) {
    CComVariant v(static_cast<ULONG>(code));
    point_->FireDispatch(pel::scheduler::DISPID_Update, {&v});
  }
  size_t Connections() const { return point_->Count(); }

  // IDispatch: the tests call the typed methods.
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPCSTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** p) override {
    if (!p) return E_POINTER;
    *p = nullptr;
    if (iid != pel::scheduler::DIID_ITaskSchedulerEvents) return CONNECT_E_NOCONNECTION;
    *p = point_;
    point_->AddRef();
    return S_OK;
  }

  HRESULT Add(BSTR title, BSTR genre, DATE start, DATE stop, LONG week, LONG quality, LONG server, LONG channel,
              LONG, LONG, LONG* id) override {
    calls.push_back("Add");
    tasks.push_back({title ? title : "", genre ? genre : "", start, stop, week, quality, server, channel, 0});
    if (id) *id = static_cast<LONG>(tasks.size());
    Fire(pel::scheduler::kTaskListChanged);
    return S_OK;
  }
  HRESULT Remove(LONG index) override {
    calls.push_back("Remove");
    if (index < 0 || index >= static_cast<LONG>(tasks.size())) return S_FALSE;
    tasks.erase(tasks.begin() + index);
    Fire(pel::scheduler::kTaskRemoved);
    return S_OK;
  }
  HRESULT GetNumOfTask(LONG* n) override {
    *n = static_cast<LONG>(tasks.size());
    return S_OK;
  }
  HRESULT GetTask(LONG i, BSTR* title, BSTR* genre, DATE* start, DATE* stop, LONG* week, LONG* quality,
                  LONG* server, LONG* channel, LONG* sound, LONG* ext, LONG* state, LONG* id) override {
    if (i < 0 || i >= static_cast<LONG>(tasks.size())) return S_FALSE;
    const FakeTask& t = tasks[i];
    *title = SysAllocString(t.title.c_str());
    *genre = SysAllocString(t.genre.c_str());
    *start = t.start;
    *stop = t.stop;
    *week = t.week;
    *quality = t.quality;
    *server = t.server;
    *channel = t.channel;
    *sound = 0;
    *ext = 0;
    *state = t.state;
    *id = i + 1;
    return S_OK;
  }
  HRESULT Replace(LONG, BSTR, BSTR, DATE, DATE, LONG, LONG, LONG, LONG, LONG, LONG) override { return E_NOTIMPL; }
  HRESULT Reserve(BSTR title, BSTR genre, DATE start, DATE stop, LONG server, LONG channel) override {
    calls.push_back("Reserve");
    delete page;
    page = new QDialog;
    page->setWindowTitle(QStringLiteral("予約"));
    auto* form = new QFormLayout(page);
    pageTitle = new QLineEdit(QString::fromUtf8(title ? title : ""), page);
    pageGenre = new QLineEdit(QString::fromUtf8(genre ? genre : ""), page);
    const COleDateTime s(start), e(stop);
    pageTimes = new QLabel(QString::asprintf("%04d/%02d/%02d %02d:%02d - %02d:%02d", s.GetYear(), s.GetMonth(),
                                             s.GetDay(), s.GetHour(), s.GetMinute(), e.GetHour(), e.GetMinute()),
                           page);
    pageChannel = new QLabel(QString::number(channel), page);
    form->addRow(QStringLiteral("番組名"), pageTitle);
    form->addRow(QStringLiteral("ジャンル"), pageGenre);
    form->addRow(QStringLiteral("日時"), pageTimes);
    form->addRow(QStringLiteral("チャンネル"), pageChannel);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, page);
    form->addRow(buttons);
    pageOk = buttons->button(QDialogButtonBox::Ok);
    QObject::connect(buttons, &QDialogButtonBox::accepted, page, [this, start, stop, server, channel] {
      CComBSTR t(pageTitle->text().toStdString()), g(pageGenre->text().toStdString());
      LONG id = 0;
      Add(t, g, start, stop, 0, 1, server, channel, 0, 0, &id);
      page->accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, page, &QDialog::reject);
    page->show();  // the page runs on its own; Reserve answers at once
    return S_OK;
  }
  HRESULT Select(LONG) override {
    calls.push_back("Select");
    return S_OK;
  }
  HRESULT Search() override {
    calls.push_back("Search");
    return S_OK;
  }
  HRESULT Reload() override {
    calls.push_back("Reload");
    return S_OK;
  }
  HRESULT GetProcessID(ULONG* pid) override {
    *pid = static_cast<ULONG>(::getpid());
    return S_OK;
  }
  HRESULT RunTV(LONG) override { return E_NOTIMPL; }

 private:
  pel::CConnectionPoint* point_;
};

// Registers one fake object as the class object's product, in this process.
class CFakeSchedulerRegistration {
 public:
  CFakeSchedulerRegistration() {
    object_.Attach(new CFakeTaskScheduler);
    CComPtr<ITaskScheduler> keep(object_);
    auto* factory = new pel::CClassFactory([keep](IUnknown*, REFIID iid, void** out) {
      return keep->QueryInterface(iid, out);
    });
    CoRegisterClassObject(pel::scheduler::CLSID_TaskScheduler, factory->GetUnknown(), CLSCTX_INPROC_SERVER,
                          REGCLS_MULTIPLEUSE, &cookie_);
    factory->Release();
  }
  ~CFakeSchedulerRegistration() { CoRevokeClassObject(cookie_); }
  CFakeTaskScheduler& Scheduler() { return *static_cast<CFakeTaskScheduler*>(object_.Get()); }

 private:
  CComPtr<ITaskScheduler> object_;
  DWORD cookie_ = 0;
};
