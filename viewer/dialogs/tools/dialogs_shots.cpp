// Screenshots of the dialogs area, for looking at: run under Xvfb (xvfb-run -a -s
// "-screen 0 1280x1024x24") with the output folder and the tile_viewer helper:
//   PELORIN_ROOT=<instance root> dialogs_shots <folder> <tile_viewer> [<frame_viewer>]
// writes balloons.png (a balloon in each quarter of the screen, each anchor marked by a
// cross), balloons-edges.png (four near the screen's edges), balloons[-edges]-<quadrant>.png
// (each balloon close up, three times enlarged), about.png, tiled.png (three
// viewer processes that tiled themselves from the shared state, the whole screen) and, with
// frame_viewer, tiled-main-windows.png (the same with the real main window).
#include "viewer/dialogs/about_dialog.h"
#include "viewer/dialogs/balloon_window.h"

#include "interface/null_app_controller.h"
#include "platform/hw/card_models.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

namespace {

void Pump(int ms) {
  QDeadlineTimer t(ms);
  while (!t.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A desktop to show the anchors on: a grid with a red cross at each anchor.
class Desktop : public QWidget {
 public:
  std::vector<QPoint> anchors;
  Desktop() : QWidget(nullptr, Qt::FramelessWindowHint) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(0x3a, 0x4a, 0x5a));
    p.setPen(QColor(0x50, 0x62, 0x74));
    for (int x = 0; x < width(); x += 40) p.drawLine(x, 0, x, height());
    for (int y = 0; y < height(); y += 40) p.drawLine(0, y, width(), y);
    p.setPen(QPen(QColor(0x90, 0xa0, 0xb0), 1, Qt::DashLine));
    p.drawLine(width() / 2, 0, width() / 2, height());
    p.drawLine(0, height() / 2, width(), height() / 2);
    p.setPen(QPen(Qt::red, 2));
    for (QPoint a : anchors) {
      const QPoint l = mapFromGlobal(a);
      p.drawLine(l + QPoint(-10, 0), l + QPoint(10, 0));
      p.drawLine(l + QPoint(0, -10), l + QPoint(0, 10));
    }
  }
};

bool Save(const QPixmap& shot, const QString& path) {
  const bool ok = !shot.isNull() && shot.save(path);
  std::printf("%s %s (%dx%d)\n", ok ? "wrote" : "FAILED", qPrintable(path), shot.width(), shot.height());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: dialogs_shots <folder> <tile_viewer> [<frame_viewer>]\n");
    return 2;
  }
  const QString dir = QString::fromLocal8Bit(argv[1]);
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect work = screen->availableGeometry();
  bool ok = true;

  // Four balloons, one in each quarter, then four more near the screen's edges, which are
  // moved back onto it while their tips still reach the anchors.
  Desktop desktop;
  desktop.setGeometry(work);
  desktop.show();
  const char* names[] = {"upper-right", "upper-left", "lower-left", "lower-right"};
  const QString titles[] = {QStringLiteral("このモードでは機能しません"),
                            QStringLiteral("全てのドライブの保存容量が埋まったため、録画を終了します。"),
                            QStringLiteral("チャンネルを変更できません"), QStringLiteral("録画中は再生できません")};
  const QString contents[] = {QString(), QString(), QStringLiteral("録画を開始する前に保存先のフォルダを設定してください。"),
                              QString()};
  const int W = work.width(), H = work.height();
  const std::vector<QPoint> sets[] = {
      {work.topLeft() + QPoint(W * 3 / 4, H / 4), work.topLeft() + QPoint(W / 4, H / 4),
       work.topLeft() + QPoint(W / 4, H * 3 / 4), work.topLeft() + QPoint(W * 3 / 4, H * 3 / 4)},
      {QPoint(work.right() - 30, work.top() + 180), QPoint(work.left() + 260, work.top() + 2),
       QPoint(work.left() + 20, work.bottom() - 150), QPoint(work.right() - 300, work.bottom() - 4)}};
  const char* setNames[] = {"balloons", "balloons-edges"};
  for (int set = 0; set < 2; ++set) {
    desktop.anchors = sets[set];
    desktop.update();
    std::vector<std::unique_ptr<CBalloonWindow>> balloons;
    for (int i = 0; i < 4; ++i) {
      auto b = std::make_unique<CBalloonWindow>();
      b->SetIcon(kExclamationIcon);
      const std::uint32_t options =
          (kWarningBalloonOptions & ~BO_CloseOnDeactivate) | (i == 2 ? std::uint32_t{BO_CloseButton} : 0u);
      b->Create(&desktop, titles[i], contents[i], desktop.anchors[i], options, QString(), 0);
      balloons.push_back(std::move(b));
    }
    Pump(400);
    ok &= Save(screen->grabWindow(0), dir + "/" + setNames[set] + ".png");
    for (int i = 0; i < 4; ++i) {
      const QRect around = balloons[i]
                               ->Window()
                               ->frameGeometry()
                               .united(QRect(desktop.anchors[i] - QPoint(14, 14), QSize(28, 28)))
                               .adjusted(-24, -24, 24, 24);
      const QPixmap close = screen->grabWindow(0, around.x(), around.y(), around.width(), around.height());
      ok &= Save(close.scaled(close.size() * 3, Qt::KeepAspectRatio, Qt::FastTransformation),
                 dir + "/" + setNames[set] + "-" + names[i] + ".png");
    }
    balloons.clear();
    Pump(100);
  }
  desktop.hide();
  Pump(100);

  // The About box, filled as the viewer fills it: the simulated cards of the demo, this
  // viewer on the first (the 1500TV).
  {
    if (const char* root = std::getenv("PELORIN_ROOT")) {
      std::ofstream(std::string(root) + "/hwsim.ini") << "[Card0]\nModel=1500TV\n[Card1]\nModel=M111\n";
    }
    struct : CNullAppController {
      std::u16string GetDevicePath() override {
        return pel::hw::DevicePath(*pel::hw::FindCardModel("1500TV"), 0, "{65E8773D-8F56-11D0-A3B9-00A0C9223196}",
                                   "global");
      }
    } controller;
    const AboutFacts facts = GatherAboutFacts(&controller);
    std::printf("about: product \"%s\", version \"%s\", devices \"%s\"\n", facts.productName.c_str(),
                facts.version.c_str(), facts.deviceInformation.c_str());
    CAboutDialog about(facts, nullptr);
    about.show();
    Pump(300);
    ok &= Save(about.grab(), dir + "/about.png");
  }
  Pump(100);

  // Three viewers in slots 0, 2 and 5, each its own process, tile themselves: labelled
  // stand-in windows, then (with the frame_viewer helper) the real main windows.
  auto tileThree = [&](const QString& helper, const QString& name) -> bool {
    std::vector<std::unique_ptr<QProcess>> viewers;
    for (int slot : {0, 2, 5}) {
      auto p = std::make_unique<QProcess>();
      p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
      p->start(helper, {QString::number(slot), QStringLiteral("ビューア スロット %1").arg(slot)});
      if (!p->waitForReadyRead(10000) || !p->readLine().startsWith("ready")) {
        std::fprintf(stderr, "viewer %d did not start\n", slot);
        return false;
      }
      viewers.push_back(std::move(p));
    }
    Pump(500);
    bool good = Save(screen->grabWindow(0), dir + "/" + name + "-before.png");
    for (auto& p : viewers) {
      p->write("tile\n");
      p->waitForBytesWritten();
      if (!p->waitForReadyRead(10000)) return false;
      std::printf("%s: %s", qPrintable(name), p->readLine().constData());
    }
    Pump(800);
    good &= Save(screen->grabWindow(0), dir + "/" + name + ".png");
    for (auto& p : viewers) {
      p->write("quit\n");
      p->waitForBytesWritten();
      p->waitForFinished(5000);
    }
    return good;
  };
  ok &= tileThree(QString::fromLocal8Bit(argv[2]), QStringLiteral("tiled"));
  if (argc > 3) ok &= tileThree(QString::fromLocal8Bit(argv[3]), QStringLiteral("tiled-main-windows"));
  return ok ? 0 : 1;
}
