// The viewer's About box: product name and version from PELORIN.ini, and the capture
// hardware that this viewer drives (see device_information.h).
#pragma once

#include <QDialog>

#include <string>

class QLabel;
class IAppController;

// What the About box shows (UTF-8). deviceInformation holds CR LF between a device's
// description and its location.
struct AboutFacts {
  std::string productName;
  std::string version;
  std::string deviceInformation;
};

// The settings' product name and version, and the description of the devices named by the
// controller's device path (the recorder's device name when the controller has no path).
// A null controller gives no device information.
AboutFacts GatherAboutFacts(IAppController* controller);

class CAboutDialog : public QDialog {
  Q_OBJECT
 public:
  // Result codes the dialog ends with.
  static constexpr int kIdOk = 1, kIdCancel = 2;
  // The control ids whose texts are set at run time.
  static constexpr int kIdVersion = 1002, kIdDeviceInformation = 1004, kIdProductName = 1005;

  CAboutDialog(const AboutFacts& facts, QWidget* owner);
  // The text of a control by id (null for an unknown id).
  QLabel* Control(int id) const;

  void accept() override;
  void reject() override;

 private:
  QLabel* productName_ = nullptr;
  QLabel* version_ = nullptr;
  QLabel* deviceInformation_ = nullptr;
};

// Runs the About box modally over owner with the facts of this viewer; answers the id that
// closed it (kIdOk or kIdCancel).
int RunAboutDialog(QWidget* owner, IAppController* controller);
