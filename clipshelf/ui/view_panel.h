// The view-style panel at the top right of the video list: two two-state picture buttons
// side by side, 3000 for the thumbnail rows and 3001 for the details; exactly one is down.
// A click on the button that is up puts it down, the other up, and tells the owner
// (onStyleChosen, which the control answers as its style message).
#pragma once

#include "clipshelf/ui/control_layout.h"

#include <QColor>
#include <QPixmap>
#include <QWidget>

#include <functional>

namespace clipshelf {

class CPanelWnd : public QWidget {
 public:
  static constexpr int kId = 2019;
  static constexpr int kThumbnailButton = 3000;
  static constexpr int kDetailsButton = 3001;

  explicit CPanelWnd(QWidget* parent = nullptr);
  // The pictures of both buttons (each bitmap holds the up and the down picture side by
  // side) over the background colour. A null bitmap keeps the button's picture.
  void SetPictures(const QPixmap& thumbnail, const QPixmap& details, QColor background);
  // Puts the button of the style down (true: thumbnail rows) and the other up.
  void SetStyle(bool thumbnail);
  bool IsThumbnailChosen() const { return thumb_->GetState(); }
  CImageToggleButton* Button(int id) const { return id == kThumbnailButton ? thumb_ : details_; }

  std::function<void()> onStyleChosen;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void Clicked(CImageToggleButton* button);
  void Place();

  CImageToggleButton* thumb_;
  CImageToggleButton* details_;
  QColor background_{0xDD, 0xDD, 0xDD};
};

// The built-in pictures of the two buttons, for a skin without its own (up and down side
// by side, 38 x 18 each half).
QPixmap DefaultStylePicture(bool thumbnail);

}  // namespace clipshelf
