#include "guidefetch/progress_dialog.h"

#include "guidefetch/epg_loader.h"
#include "platform/ui/desktop/desktop_notifier.h"
#include "platform/win/loop/message_queue.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>

namespace gfetch {
namespace {

std::mutex g_hookLock;
MessageBoxHook g_hook;

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Room around a field's text: the frame and the text margins of a line edit.
constexpr int kFieldPadding = 16;

}  // namespace

void SetMessageBoxHook(MessageBoxHook hook) {
  std::lock_guard<std::mutex> lock(g_hookLock);
  g_hook = std::move(hook);
}

int ShowMessageBox(QWidget* owner, const std::string& text, bool yesNo, bool exclamation) {
  {
    std::lock_guard<std::mutex> lock(g_hookLock);
    if (g_hook) return g_hook(text, yesNo);
  }
  QMessageBox box(exclamation ? QMessageBox::Warning : QMessageBox::NoIcon, U(kLoaderCaption),
                  QString::fromStdString(text), yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, owner);
  pel::ui::TranslateStandardButtons(box);
  const int answer = box.exec();
  if (!yesNo) return 1;
  return answer == QMessageBox::Yes ? kIdYes : kIdNo;
}

CDownloadProgressDlg::CDownloadProgressDlg(const CLoaderSettings& settings) : settings_(settings) {
  setObjectName("GuideFetchProgress");
  setWindowTitle(U(kLoaderCaption));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);  // no close box
  progress_ = new QProgressBar(this);
  progress_->setTextVisible(false);
  count_ = new QLineEdit(this);
  count_->setReadOnly(true);
  status_ = new QLineEdit(this);
  status_->setReadOnly(true);
  stop_ = new QPushButton(U("\xE5\x8F\x96\xE5\xBE\x97\xE4\xB8\xAD\xE6\xAD\xA2"), this);  // 取得中止
  done_ = new QPushButton(U("\xE5\xAE\x8C\xE4\xBA\x86"), this);                          // 完了
  done_->setDefault(true);
  // The fields take their longest texts whole ("ダウンロード完了", the counts of a big run).
  const QFontMetrics metrics(status_->font());
  int statusWidth = 0;
  for (const char* t : {"ダウンロード完了", "EPG データ取得中...", "EPG リスト取得中止", "終了処理中です...",
                        "サーバへのログイン失敗", "サーバへの接続失敗"})
    statusWidth = std::max(statusWidth, metrics.horizontalAdvance(U(t)));
  status_->setMinimumWidth(statusWidth + kFieldPadding);
  count_->setMinimumWidth(metrics.horizontalAdvance(QStringLiteral("00000 / 00000")) + kFieldPadding);
  auto* top = new QHBoxLayout;
  top->addWidget(progress_, 5);
  top->addWidget(count_, 1);
  top->addWidget(status_, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(stop_);
  buttons->addWidget(done_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(buttons);
  blink_ = new QTimer(this);
  blink_->setInterval(500);
  QObject::connect(blink_, &QTimer::timeout, this, [this] {
    if (!blankPhase_) {
      status_->clear();
      blankPhase_ = true;
    } else {
      status_->setText(statusText_);
      blankPhase_ = false;
    }
  });
  QObject::connect(stop_, &QPushButton::clicked, this, [this] { OnStop(); });
  QObject::connect(done_, &QPushButton::clicked, this, [this] { accept(); });
  window_ = pel::CreateMessageWindow("GuideFetchProgress", "", [this](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    return OnMessage(m, w, l);
  });
  OnInitDialog();
}

CDownloadProgressDlg::~CDownloadProgressDlg() {
  if (runThread_.joinable()) runThread_.join();
  if (window_) DestroyWindow(window_);
}

void CDownloadProgressDlg::closeEvent(QCloseEvent* event) {
  if (!done_->isEnabled()) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void CDownloadProgressDlg::OnInitDialog() {
  count_->setText("0 / 0");
  done_->setEnabled(false);
  // The run's thread reports into this window until it has ended; the window joins it
  // before it goes, so the record outlives the thread.
  runThread_ = std::thread([this] {
    CEPGLoader run(settings_, window_);
    {
      std::lock_guard<std::mutex> lock(runLock_);
      run_ = &run;
    }
    run.Run();
    std::lock_guard<std::mutex> lock(runLock_);
    run_ = nullptr;
  });
}

QString CDownloadProgressDlg::CountText() const { return count_->text(); }

void CDownloadProgressDlg::SetStatusField(const QString& text) { status_->setText(text); }

void CDownloadProgressDlg::OnStop() {
  statusText_ = U("\xE4\xB8\xAD\xE6\xAD\xA2\xE5\x87\xA6\xE7\x90\x86\xE4\xB8\xAD\xE3\x81\xA7\xE3\x81\x99...");  // 中止処理中です...
  stop_->setEnabled(false);
  done_->setEnabled(false);
  {
    std::lock_guard<std::mutex> lock(runLock_);
    if (run_) run_->RequestStop();
  }
  userStopped_ = true;
}

void CDownloadProgressDlg::UpdateCount() {
  if (userStopped_) done_->setEnabled(false);
  count_->setText(QString::number(progress_->value()) + " / " + totalText_);
  if (progress_->value() < total_) {
    statusText_ = U("EPG \xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF\xE5\x8F\x96\xE5\xBE\x97\xE4\xB8\xAD...");  // EPG データ取得中...
  } else {
    statusText_ = U("\xE7\xB5\x82\xE4\xBA\x86\xE5\x87\xA6\xE7\x90\x86\xE4\xB8\xAD\xE3\x81\xA7\xE3\x81\x99...");  // 終了処理中です...
    stop_->setEnabled(false);
  }
}

LRESULT CDownloadProgressDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  const QString stoppingText = U("\xE4\xB8\xAD\xE6\xAD\xA2\xE5\x87\xA6\xE7\x90\x86\xE4\xB8\xAD\xE3\x81\xA7\xE3\x81\x99...");
  const QString listStopped = U("EPG \xE3\x83\xAA\xE3\x82\xB9\xE3\x83\x88\xE5\x8F\x96\xE5\xBE\x97\xE4\xB8\xAD\xE6\xAD\xA2");  // EPG リスト取得中止
  switch (message) {
    case WM_LOADER_INIT_DONE:
      statusText_ = U("\xE5\x88\x9D\xE6\x9C\x9F\xE5\x8C\x96\xE7\xB5\x82\xE4\xBA\x86");  // 初期化終了
      blink_->start();
      ShowStatus();
      return 0;
    case WM_LOADER_DATA_START:
      dataPhase_ = true;
      total_ = static_cast<int>(lParam);
      fetched_ = 0;
      progress_->setRange(0, total_);  // a 32-bit range
      progress_->setValue(0);
      totalText_ = QString::number(total_);
      count_->setText("0 / " + totalText_);
      return 0;
    case WM_LOADER_FILE_DONE:
      if (dataPhase_) {
        ++fetched_;
        progress_->setValue(fetched_);
        UpdateCount();
      }
      return 0;
    case WM_LOADER_FILE_FAILED:
      if (!userStopped_) {
        statusText_ = U("\xE3\x83\x80\xE3\x82\xA6\xE3\x83\xB3\xE3\x83\xAD\xE3\x83\xBC\xE3\x83\x89\xE5\xA4\xB1\xE6\x95\x97");  // ダウンロード失敗
        if (dataPhase_) someFileFailed_ = true;
      }
      return 0;
    case WM_LOADER_FILE_MISSING:
      statusText_ = U("\xE3\x83\x80\xE3\x82\xA6\xE3\x83\xB3\xE3\x83\xAD\xE3\x83\xBC\xE3\x83\x89\xE4\xB8\xAD\xE6\x96\xAD");  // ダウンロード中断
      if (dataPhase_) {
        ++missingCount_;
        someFileFailed_ = true;
        listMissing_ = false;
      } else {
        listMissing_ = true;
        someFileFailed_ = false;
      }
      return 0;
    case WM_LOADER_STOPPING:
      stopping_ = true;
      statusText_ = stoppingText;
      done_->setEnabled(false);
      return 0;
    case WM_LOADER_CONNECTION_LOST:
      connectionLost_ = true;
      statusText_ = stoppingText;
      stop_->setEnabled(false);
      done_->setEnabled(false);
      return 0;
    case WM_LOADER_NO_STATION:
      noStation_ = true;
      return 0;
    case WM_LOADER_INIT_FAILED:
      statusText_ = listStopped;
      done_->setEnabled(true);
      stop_->setEnabled(false);
      if (noStation_) {
        SetStatusField(statusText_);
        ShowMessageBox(this, "受信する放送局 (ホスト局) が見つからないため、EPG リストを取得できません。放送局の設定を確認してください。",
                       false);
      }
      return 0;
    case WM_LOADER_SIGN_IN_FAILED:
      signInFailure_ = static_cast<int>(wParam);
      return 0;
    case WM_LOADER_DATA_FAILED:
      failedCount_ = static_cast<int>(lParam);
      return 0;
    case WM_LOADER_LIST_INVALID:
      listInvalid_ = true;
      blink_->stop();
      statusText_ = listStopped;
      done_->setEnabled(true);
      stop_->setEnabled(false);
      ShowStatus();
      // 初期化失敗により、処理を中断します
      ShowMessageBox(this, "\xE5\x88\x9D\xE6\x9C\x9F\xE5\x8C\x96\xE5\xA4\xB1\xE6\x95\x97\xE3\x81\xAB\xE3\x82\x88\xE3\x82\x8A\xE3\x80\x81\xE5\x87\xA6\xE7\x90\x86\xE3\x82\x92\xE4\xB8\xAD\xE6\x96\xAD\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x99", false);
      return 0;
    case WM_LOADER_NOTHING_TO_GET:
      nothingToGet_ = true;
      done_->setEnabled(true);
      stop_->setEnabled(false);
      return 0;
    case WM_LOADER_LISTS_FAILED:
      listsFailed_ = true;
      return 0;
    case WM_LOADER_FINISHED:
      OnFinished();
      return 0;
    case WM_LOADER_ASK_RETRY:
      // n 個のファイルのダウンロードに失敗しました。\nダウンロードを再開しますか？
      return ShowMessageBox(this,
                            std::to_string(lParam) +
                                " \xE5\x80\x8B\xE3\x81\xAE\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE3\x81\xAE"
                                "\xE3\x83\x80\xE3\x82\xA6\xE3\x83\xB3\xE3\x83\xAD\xE3\x83\xBC\xE3\x83\x89\xE3\x81\xAB"
                                "\xE5\xA4\xB1\xE6\x95\x97\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x97\xE3\x81\x9F\xE3\x80\x82\n"
                                "\xE3\x83\x80\xE3\x82\xA6\xE3\x83\xB3\xE3\x83\xAD\xE3\x83\xBC\xE3\x83\x89\xE3\x82\x92"
                                "\xE5\x86\x8D\xE9\x96\x8B\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x99\xE3\x81\x8B\xEF\xBC\x9F",
                            true);
    case WM_LOADER_SAY_GAVE_UP:
      ShowMessageBox(this,
                     "\xE6\x95\xB0\xE5\x9B\x9E\xE3\x81\xAE\xE3\x83\x80\xE3\x82\xA6\xE3\x83\xB3\xE3\x83\xAD\xE3\x83\xBC"
                     "\xE3\x83\x89\xE3\x82\x92\xE8\xA9\xA6\xE3\x81\xBF\xE3\x81\xBE\xE3\x81\x97\xE3\x81\x9F\xE3\x81\x8C"
                     "\xE3\x80\x81\xE3\x81\x99\xE3\x81\xB9\xE3\x81\xA6\xE3\x81\xAE\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4"
                     "\xE3\x83\xAB\xE3\x82\x92\xE3\x83\x80\xE3\x82\xA6\xE3\x83\xB3\xE3\x83\xAD\xE3\x83\xBC\xE3\x83\x89"
                     "\xE3\x81\x99\xE3\x82\x8B\xE3\x81\x93\xE3\x81\xA8\xE3\x81\xAF\xE3\x81\xA7\xE3\x81\x8D\xE3\x81\xBE"
                     "\xE3\x81\x9B\xE3\x82\x93\xE3\x81\xA7\xE3\x81\x97\xE3\x81\x9F\xE3\x80\x82",
                     false);
      return 0;
    case WM_LOADER_SAY_NO_FOLDER:
      ShowMessageBox(this, "\xE4\xBF\x9D\xE5\xAD\x98\xE5\x85\x88\xE3\x81\x8C\xE8\xA6\x8B\xE3\x81\xA4\xE3\x81\x8B\xE3\x82\x8A\xE3\x81\xBE\xE3\x81\x9B\xE3\x82\x93", false);  // 保存先が見つかりません
      return 0;
    default:
      return 0;
  }
}

void CDownloadProgressDlg::OnFinished() {
  blink_->stop();
  done_->setEnabled(true);
  stop_->setEnabled(false);
  struct Case {
    bool when;
    const char* status;  // null: unchanged
    const char* text;    // null: no box
    bool icon;
  };
  const std::string missingText = std::to_string(missingCount_) + " / " + std::to_string(total_) +
                              " \xE5\x80\x8B\xE3\x81\xAE\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE3\x81\xAF"
                              "\xE3\x82\xB5\xE3\x83\xBC\xE3\x83\x90\xE4\xB8\x8A\xE3\x81\xAB\xE5\xAD\x98\xE5\x9C\xA8"
                              "\xE3\x81\x97\xE3\x81\xAA\xE3\x81\x8B\xE3\x81\xA3\xE3\x81\x9F\xE3\x81\x9F\xE3\x82\x81"
                              "\xE3\x80\x81\xE3\x83\x80\xE3\x82\xA6\xE3\x83\xB3\xE3\x83\xAD\xE3\x83\xBC\xE3\x83\x89"
                              "\xE5\x87\xBA\xE6\x9D\xA5\xE3\x81\xBE\xE3\x81\x9B\xE3\x82\x93\xE3\x81\xA7\xE3\x81\x97"
                              "\xE3\x81\x9F";
  // The files that failed every pass, and those the server did not have, each told as
  // what it is.
  std::string summary;
  if (failedCount_ > 0)
    summary = std::to_string(failedCount_) + " / " + std::to_string(total_) +
              " 個のファイルのダウンロードに失敗しました";
  if (missingCount_ > 0) summary += (summary.empty() ? "" : "\n") + missingText;
  const char* signIn = nullptr;
  switch (signInFailure_) {
    case kSignInRefused:
      signIn = "サーバへのログインに失敗しました。ユーザ名とパスワードを確認してください。";
      break;
    case kSignInNeeded:
      signIn = "サーバがログインを求めています。ユーザ名とパスワードを設定してください。";
      break;
    case kSignInUnsafe:
      signIn = "サーバが暗号化されない接続でのパスワード送信 (Basic 認証) を求めたため、ログインしませんでした。"
               "https で接続するか、サーバの認証方式を確認してください。";
      break;
    default:
      break;
  }
  const char* kDataStopped = "EPG \xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF\xE5\x8F\x96\xE5\xBE\x97\xE4\xB8\xAD\xE6\xAD\xA2";
  const char* kInterrupted = "\xE3\x83\x80\xE3\x82\xA6\xE3\x83\xB3\xE3\x83\xAD\xE3\x83\xBC\xE3\x83\x89\xE4\xB8\xAD\xE6\x96\xAD";
  const char* kComplete = "\xE3\x83\x80\xE3\x82\xA6\xE3\x83\xB3\xE3\x83\xAD\xE3\x83\xBC\xE3\x83\x89\xE5\xAE\x8C\xE4\xBA\x86";
  const Case cases[] = {
      {signIn != nullptr, "サーバへのログイン失敗", signIn, true},
      {listInvalid_, kDataStopped,
       "\xE4\xB8\x8D\xE6\xAD\xA3\xE3\x81\xAA EPG \xE3\x83\xAA\xE3\x82\xB9\xE3\x83\x88\xE3\x82\x92\xE5\x8F\x96\xE5\xBE"
       "\x97\xE3\x81\x97\xE3\x81\x9F\xE3\x81\xAE\xE3\x81\xA7\xE3\x80\x81\xE5\x87\xA6\xE7\x90\x86\xE3\x82\x92\xE4\xB8"
       "\xAD\xE6\x96\xAD\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x99",
       true},
      {listsFailed_, "EPG \xE3\x83\xAA\xE3\x82\xB9\xE3\x83\x88\xE5\x8F\x96\xE5\xBE\x97\xE5\xA4\xB1\xE6\x95\x97",
       "EPG \xE3\x83\xAA\xE3\x82\xB9\xE3\x83\x88\xE3\x81\xAE\xE5\x8F\x96\xE5\xBE\x97\xE3\x81\xAB\xE5\xA4\xB1\xE6\x95"
       "\x97\xE3\x81\x97\xE3\x81\x9F\xE3\x81\xAE\xE3\x81\xA7\xE3\x80\x81\xE3\x83\x80\xE3\x82\xA6\xE3\x83\xB3\xE3\x83"
       "\xAD\xE3\x83\xBC\xE3\x83\x89\xE3\x82\x92\xE4\xB8\xAD\xE6\xAD\xA2\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x99",
       true},
      {userStopped_, kDataStopped,
       "EPG \xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF\xE5\x8F\x96\xE5\xBE\x97\xE4\xB8\xAD\xE6\xAD\xA2\xE3\x81\x97\xE3\x81"
       "\xBE\xE3\x81\x97\xE3\x81\x9F",
       true},
      {stopping_, kInterrupted,
       "\xE3\x83\x80\xE3\x82\xA6\xE3\x83\xB3\xE3\x83\xAD\xE3\x83\xBC\xE3\x83\x89\xE3\x82\x92\xE4\xB8\xAD\xE6\x96\xAD"
       "\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x97\xE3\x81\x9F",
       true},
      {connectionLost_, "\xE3\x82\xB5\xE3\x83\xBC\xE3\x83\x90\xE3\x81\xB8\xE3\x81\xAE\xE6\x8E\xA5\xE7\xB6\x9A\xE5\xA4\xB1\xE6\x95\x97",
       "\xE3\x82\xB5\xE3\x83\xBC\xE3\x83\x90\xE3\x81\xB8\xE3\x81\xAE\xE6\x8E\xA5\xE7\xB6\x9A\xE3\x81\xAB\xE5\xA4\xB1"
       "\xE6\x95\x97\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x97\xE3\x81\x9F",
       true},
      {listMissing_ && !dataPhase_, kInterrupted,
       "EPG \xE3\x83\xAA\xE3\x82\xB9\xE3\x83\x88\xE3\x81\x8C\xE3\x82\xB5\xE3\x83\xBC\xE3\x83\x90\xE3\x81\xAB\xE5\xAD"
       "\x98\xE5\x9C\xA8\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x9B\xE3\x82\x93\xE3\x81\xA7\xE3\x81\x97\xE3\x81\x9F",
       true},
      {listMissing_ && dataPhase_, nullptr, nullptr, false},
      {nothingToGet_, kInterrupted,
       "\xE3\x83\x80\xE3\x82\xA6\xE3\x83\xB3\xE3\x83\xAD\xE3\x83\xBC\xE3\x83\x89\xE3\x81\x99\xE3\x81\xB9\xE3\x81\x8D"
       "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE3\x81\xAF\xE3\x81\x82\xE3\x82\x8A\xE3\x81\xBE\xE3\x81\x9B"
       "\xE3\x82\x93",
       true},
      {someFileFailed_ && !summary.empty(), kComplete, summary.c_str(), false},
      {true, kComplete,
       "\xE6\xAD\xA3\xE5\xB8\xB8\xE3\x81\xAB\xE3\x83\x80\xE3\x82\xA6\xE3\x83\xB3\xE3\x83\xAD\xE3\x83\xBC\xE3\x83\x89"
       "\xE5\xAE\x8C\xE4\xBA\x86\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x97\xE3\x81\x9F",
       false},
  };
  for (const Case& c : cases) {
    if (!c.when) continue;
    if (c.status) {
      statusText_ = U(c.status);
      SetStatusField(statusText_);
    }
    if (c.text) ShowMessageBox(this, c.text, false, c.icon);
    break;
  }
}

}  // namespace gfetch
