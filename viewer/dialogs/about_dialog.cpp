#include "viewer/dialogs/about_dialog.h"

#include "interface/app_controller.h"
#include "interface/recorder_control.h"
#include "interface/settings.h"
#include "platform/win/codepage.h"
#include "viewer/dialogs/device_information.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>

#include <algorithm>

AboutFacts GatherAboutFacts(IAppController* controller) {
  AboutFacts facts;
  const CSettings& settings = GetSettings();
  facts.productName = settings.productName;
  facts.version = settings.version;
  if (!controller) return facts;
  std::string path;
  pel::Utf16ToUtf8(controller->GetDevicePath(), path);
  if (path.empty())
    if (IRecorderControl* recorder = controller->GetRecorder()) recorder->GetDeviceName(path);
  if (!path.empty()) facts.deviceInformation = DeviceInformation(path, pel::hw::ListPnpDevices());
  return facts;
}

namespace {

QString Text(const std::string& utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

// Dialog units: a quarter of the font's average character width across, an eighth of its
// height down.
struct DialogUnits {
  explicit DialogUnits(const QFont& font) {
    const QFontMetrics m(font);
    const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    baseX = (m.horizontalAdvance(alphabet) / 26 + 1) / 2;
    baseY = m.height();
  }
  QRect operator()(int x, int y, int w, int h) const {
    return QRect(x * baseX / 4, y * baseY / 8, w * baseX / 4, h * baseY / 8);
  }
  int baseX = 8, baseY = 16;
};

}  // namespace

CAboutDialog::CAboutDialog(const AboutFacts& facts, QWidget* owner) : QDialog(owner) {
  setWindowTitle(QStringLiteral("About"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setModal(true);
  QFont font;
  font.setFamilies({QStringLiteral("MS UI Gothic"), QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic")});
  font.setPointSize(9);
  setFont(font);
  const DialogUnits du(font);
  setFixedSize(du(0, 0, 199, 147).size());

  auto* group = new QGroupBox(this);
  group->setGeometry(du(6, 6, 185, 114));
  group->lower();

  auto* icon = new QLabel(this);
  QIcon appIcon = QApplication::windowIcon();
  if (appIcon.isNull()) appIcon = style()->standardIcon(QStyle::SP_ComputerIcon);
  icon->setPixmap(appIcon.pixmap(32, 32));
  icon->setGeometry(QRect(du(18, 30, 0, 0).topLeft(), QSize(32, 32)));

  // A label takes its place and size from the layout, wider when this font needs it.
  auto label = [&](const QString& text, QRect r) {
    auto* l = new QLabel(text, this);
    r.setWidth(std::max(r.width(), QFontMetrics(font).horizontalAdvance(text) + 2));
    l->setGeometry(r);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
  };
  productName_ = label(Text(facts.productName), du(48, 24, 138, 8));
  label(QStringLiteral("テレビの視聴と録画"), du(48, 36, 99, 8));
  label(QStringLiteral("Version:"), du(47, 53, 24, 8));
  version_ = label(Text(facts.version), du(102, 53, 84, 8));
  label(QStringLiteral("Device Information:"), du(47, 77, 57, 8));
  QString devices = Text(facts.deviceInformation);
  devices.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  deviceInformation_ = label(devices, du(54, 90, 130, 20));
  deviceInformation_->setWordWrap(true);

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setGeometry(du(72, 126, 50, 14));
  ok->setDefault(true);
  ok->setAutoDefault(true);
  connect(ok, &QPushButton::clicked, this, &CAboutDialog::accept);
}

QLabel* CAboutDialog::Control(int id) const {
  switch (id) {
    case kIdProductName: return productName_;
    case kIdVersion: return version_;
    case kIdDeviceInformation: return deviceInformation_;
    default: return nullptr;
  }
}

void CAboutDialog::accept() { done(kIdOk); }
void CAboutDialog::reject() { done(kIdCancel); }

int RunAboutDialog(QWidget* owner, IAppController* controller) {
  // On the heap: an owner that goes while the box is open takes the box with it.
  QPointer<CAboutDialog> dialog = new CAboutDialog(GatherAboutFacts(controller), owner);
  const int result = dialog->exec();
  delete dialog.data();
  return result == CAboutDialog::kIdOk ? CAboutDialog::kIdOk : CAboutDialog::kIdCancel;
}
