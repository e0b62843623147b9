// SeekSlider: the skinned seek slider of the main window. Range 0..49152, page 1536; it
// shows the PlayTimeModel's position and seeks the player while the user drags the thumb
// or pages with a click on the channel. Refreshes are ignored while the thumb is held, and
// the slider's own seeks do not move it back. Skin images: 451 background, 452 left end
// of the channel, 453 right end, 454 thumb.
#pragma once

#include "viewer/toolbars/play_time.h"
#include "viewer/toolbars/toolbar_host.h"

#include <QWidget>

// Skin bitmap numbers of the slider.
inline constexpr int kSliderBackground = 451;
inline constexpr int kSliderLeftEnd = 452;
inline constexpr int kSliderRightEnd = 453;
inline constexpr int kSliderThumb = 454;

// The thumb's left edge for value in 0..range on a slider width pixels wide, with the
// thumb thumbWidth pixels wide (its travel runs from 0 to width − thumbWidth).
int SliderThumbLeft(long long value, long long range, int width, int thumbWidth);
// The value under x when the thumb's centre is put there, held to 0..range.
long long SliderValueAt(int x, long long range, int width, int thumbWidth);

class SeekSlider : public QWidget, public IPlayTimeView {
  Q_OBJECT

 public:
  SeekSlider(PlayTimeModel* model, SkinImageLoader loader, QWidget* parent = nullptr);
  ~SeekSlider() override;

  void ReloadSkin(SkinImageLoader loader = nullptr);

  // IPlayTimeView
  void OnTimeChanged() override;
  void OnTimeReset() override {}

  long long Value() const { return m_value; }
  void SetValue(long long value);
  bool IsDragging() const { return m_dragging; }
  QRect ThumbRect() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int ThumbWidth() const;
  void Seek();

  PlayTimeModel* m_model;
  SkinImageLoader m_loader;
  QImage m_background, m_leftEnd, m_rightEnd, m_thumb;
  long long m_value = 0;
  bool m_dragging = false;
  int m_grabOffset = 0;
};
