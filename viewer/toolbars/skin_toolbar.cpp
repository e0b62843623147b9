/*
 * Keeps a row of buttons in a vector and draws the frame that FrameShown picks for each from
 * pointer, check and provider state. Layout turns visibility and strips into item widths, and
 * ItemRect, HitTest and painting all work from those widths, so whatever alters the row has to run
 * it again. The hot and pressed items are held as indices into the vector, so adding, deleting or
 * hiding a button resets them to −1. Mouse events move these two indices, tell the press listener,
 * and end in a command to the host.
 */
#include "viewer/toolbars/skin_toolbar.h"

#include "platform/win/trace.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

PEL_TRACE_CHANNEL(toolbar);

CSkinToolBar::CSkinToolBar(QWidget* parent) : QWidget(parent) {
  // Without tracking, Qt sends moves only while a button is held, and no button would turn hot
  // under a free pointer. The other two settings stop Qt from filling the background before each
  // paint and keep clicks from taking the keyboard focus.
  setMouseTracking(true);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
}

CSkinToolBar::~CSkinToolBar() = default;

// A separator (id 0) or a missing loader gives a button without frames. So does a failed cut, but
// that button stays in the row and gets its width from m_buttonSize.
CSkinToolBar::Button CSkinToolBar::MakeButton(int id, int groups) const {
  Button b;
  b.id = id;
  b.groups = groups < 1 ? 1 : groups;
  if (id != 0 && m_loader) {
    b.frames = CutFrames(m_loader(id), 4 * b.groups);
    if (b.frames.empty()) PEL_TRACE(toolbar, "skin has no strip for button %d", id);
  }
  return b;
}

bool CSkinToolBar::Create(int resourceId, IToolbarHost* host, SkinImageLoader loader, IButtonStateProvider* provider) {
  // Provider, host and loader are stored before the lookup, so they are replaced even when the
  // resource is unknown and false comes back.
  m_provider = provider;
  m_host = host;
  m_loader = std::move(loader);
  m_buttons.clear();
  const ToolbarResource* resource = FindToolbarResource(resourceId);
  if (!resource) {
    PEL_TRACE(toolbar, "no toolbar resource %d", resourceId);
    m_resourceId = 0;
    Layout();
    return false;
  }
  m_resourceId = resourceId;
  for (int id : resource->items) {
    m_buttons.push_back(MakeButton(id, 1));
    // The last strip that loaded decides the bar's height and the width of buttons without a
    // strip.
    if (!m_buttons.back().frames.empty()) m_buttonSize = m_buttons.back().frames.front().size();
  }
  Layout();
  return true;
}

void CSkinToolBar::AddButton(int id, int groups, int position) {
  Button b = MakeButton(id, groups);
  if (!b.frames.empty()) m_buttonSize = b.frames.front().size();
  if (position < 0 || position >= ButtonCount())
    m_buttons.push_back(std::move(b));
  else
    m_buttons.insert(m_buttons.begin() + position, std::move(b));
  // The insertion may have shifted the items, so the old indices could name another button.
  m_hot = m_pressed = -1;
  Layout();
}

bool CSkinToolBar::DeleteButton(int id) {
  const int i = IndexOf(id);
  if (i < 0) return false;
  m_buttons.erase(m_buttons.begin() + i);
  m_hot = m_pressed = -1;
  Layout();
  return true;
}

void CSkinToolBar::SetDropDown(int id) {
  const int i = IndexOf(id);
  if (i >= 0) m_buttons[i].dropDown = true;
}

void CSkinToolBar::CheckButton(int id, bool checked) {
  const int i = IndexOf(id);
  if (i < 0) return;
  m_buttons[i].checked = checked;
  // A check changes the frame but not the width, so a repaint of the one item is enough.
  update(ItemRect(i));
}

void CSkinToolBar::HideButton(int id, bool hide) {
  const int i = IndexOf(id);
  // An unchanged state returns here, which keeps the hot and pressed items as they are.
  if (i < 0 || m_buttons[i].hidden == hide) return;
  m_buttons[i].hidden = hide;
  m_hot = m_pressed = -1;
  Layout();
  update();
}

void CSkinToolBar::EnableButton(int id, bool enabled) {
  const int i = IndexOf(id);
  if (i < 0) return;
  m_buttons[i].enabled = enabled;
  // Dropping the press makes mouseReleaseEvent return early, so a button disabled while held sends
  // no command.
  if (!enabled && m_pressed == i) m_pressed = -1;
  update(ItemRect(i));
}

// The press listener is not told of a click from code. True means the button could be clicked,
// even when there is no host to receive the command.
bool CSkinToolBar::Click(int id) {
  const int i = IndexOf(id);
  if (i < 0 || m_buttons[i].hidden || !m_buttons[i].enabled) return false;
  if (m_host) m_host->SendCommand(id);
  return true;
}

void CSkinToolBar::ReloadImages(SkinImageLoader loader) {
  if (loader) m_loader = std::move(loader);
  for (Button& b : m_buttons) {
    if (b.id == 0) continue;
    // A strip of 32 frames gives 32 / 4 = 8 groups.
    const int groups = b.frames.empty() ? 1 : static_cast<int>(b.frames.size()) / 4;
    Button fresh = MakeButton(b.id, groups);
    // Only the images are taken from the fresh button; its flags are defaults, and copying it
    // whole would lose the checked, hidden, enabled and drop-down states.
    b.groups = fresh.groups;
    b.frames = std::move(fresh.frames);
    if (!b.frames.empty()) m_buttonSize = b.frames.front().size();
  }
  Layout();
  update();
}

void CSkinToolBar::Layout() {
  for (Button& b : m_buttons) {
    if (b.hidden)
      b.width = 0;
    else if (b.id == 0)
      b.width = kSeparatorWidth;
    else if (!b.frames.empty())
      b.width = b.frames.front().width();
    else
      b.width = m_buttonSize.width();
  }
  // sizeHint sums the widths set by the loop above, so it has to come after it.
  const QSize size = sizeHint();
  setMinimumSize(size);
  resize(size);
  updateGeometry();
}

QSize CSkinToolBar::sizeHint() const {
  int w = 0;
  for (const Button& b : m_buttons) w += b.width;
  return {w, m_buttonSize.height()};
}

int CSkinToolBar::CommandAt(int index) const {
  if (index < 0 || index >= ButtonCount()) return -1;
  return m_buttons[index].id;
}

int CSkinToolBar::IndexOf(int id) const {
  // Separators share id 0 and cannot be looked up. With a duplicate id the first button is found.
  if (id == 0) return -1;
  for (int i = 0; i < ButtonCount(); ++i)
    if (m_buttons[i].id == id) return i;
  return -1;
}

QRect CSkinToolBar::ItemRect(int index) const {
  // SetHot relies on the empty rectangle for −1, since updating an empty rectangle does nothing.
  if (index < 0 || index >= ButtonCount()) return {};
  int x = 0;
  for (int i = 0; i < index; ++i) x += m_buttons[i].width;
  return {x, 0, m_buttons[index].width, m_buttonSize.height()};
}

QRect CSkinToolBar::ButtonRect(int id) const { return ItemRect(IndexOf(id)); }

int CSkinToolBar::FrameCount(int id) const {
  const int i = IndexOf(id);
  return i < 0 ? 0 : static_cast<int>(m_buttons[i].frames.size());
}

bool CSkinToolBar::IsDropDown(int id) const {
  const int i = IndexOf(id);
  return i >= 0 && m_buttons[i].dropDown;
}

bool CSkinToolBar::IsChecked(int id) const {
  const int i = IndexOf(id);
  return i >= 0 && m_buttons[i].checked;
}

bool CSkinToolBar::IsHidden(int id) const {
  const int i = IndexOf(id);
  return i >= 0 && m_buttons[i].hidden;
}

bool CSkinToolBar::IsEnabled(int id) const {
  const int i = IndexOf(id);
  return i >= 0 && m_buttons[i].enabled;
}

IButtonStateProvider* CSkinToolBar::Provider() const { return m_provider ? m_provider : GetButtonStateProvider(); }

int CSkinToolBar::FrameShown(int id) const {
  const int i = IndexOf(id);
  // Separators end here as well, because IndexOf finds nothing for id 0.
  if (i < 0 || m_buttons[i].frames.empty() || m_buttons[i].hidden) return -1;
  const Button& b = m_buttons[i];
  IButtonStateProvider* provider = Provider();
  const int state = provider ? provider->GetButtonState(b.id) : 0;
  const int group = provider ? provider->GetButtonImageGroup(b.id) : 0;
  unsigned item = 0;
  if (i == m_hot) item |= kItemHot;
  if (i == m_pressed) item |= kItemSelected;
  if (b.checked) item |= kItemChecked;
  return ButtonFrameIndex(group, state, item);
}

int CSkinToolBar::HotCommand() const { return m_hot < 0 ? 0 : m_buttons[m_hot].id; }
int CSkinToolBar::PressedCommand() const { return m_pressed < 0 ? 0 : m_buttons[m_pressed].id; }

void CSkinToolBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  for (int i = 0; i < ButtonCount(); ++i) {
    const Button& b = m_buttons[i];
    const int frame = FrameShown(b.id);
    if (frame < 0) continue;
    // The provider may name a group the strip lacks: group 1 on a button with 4 frames gives frame
    // 4, which is skipped.
    if (frame >= static_cast<int>(b.frames.size())) {
      PEL_TRACE(toolbar, "button %d has no frame %d", b.id, frame);
      continue;
    }
    painter.drawImage(ItemRect(i).topLeft(), b.frames[frame]);
  }
}

// Buttons that are not enabled still count as hits, so they can be hot and show a tooltip.
int CSkinToolBar::HitTest(const QPoint& point) const {
  for (int i = 0; i < ButtonCount(); ++i)
    if (m_buttons[i].id != 0 && !m_buttons[i].hidden && ItemRect(i).contains(point)) return i;
  return -1;
}

void CSkinToolBar::SetHot(int index) {
  // The early return means the listener hears of changes, not of every mouse move.
  if (index == m_hot) return;
  const int old = m_hot;
  m_hot = index;
  update(ItemRect(old));
  update(ItemRect(index));
  if (m_listener) m_listener->OnHotItemChange(HotCommand());
}

void CSkinToolBar::mouseMoveEvent(QMouseEvent* event) {
  const int at = HitTest(event->position().toPoint());
  // While a button is held, only that button can be hot (as a toolbar tracks a press).
  SetHot(m_pressed >= 0 && at != m_pressed ? -1 : at);
}

void CSkinToolBar::leaveEvent(QEvent*) {
  // With a button held, Qt keeps sending moves to this widget even outside it, so mouseMoveEvent
  // looks after the hot item.
  if (m_pressed < 0) SetHot(-1);
}

void CSkinToolBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;  // right clicks do nothing on the bars
  const int at = HitTest(event->position().toPoint());
  if (at < 0) return;
  SetHot(at);
  const Button& b = m_buttons[at];
  if (!b.enabled) return;
  // m_pressed stays −1 for a drop-down, so the release returns early and the command goes out
  // once.
  if (b.dropDown) {
    // The drop-down notification becomes the button's command at the press.
    update(ItemRect(at));
    if (m_host) m_host->SendCommand(b.id);
    return;
  }
  m_pressed = at;
  update(ItemRect(at));
  m_listenerOwnsPress = m_listener && m_listener->OnBeginDrag(b.id, (event->buttons() & Qt::LeftButton) != 0);
}

void CSkinToolBar::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || m_pressed < 0) return;
  const int pressed = m_pressed;
  const int id = m_buttons[pressed].id;
  // The press is cleared before the listener and host are called, so they already see
  // PressedCommand() as 0.
  m_pressed = -1;
  const bool owned = m_listenerOwnsPress;
  m_listenerOwnsPress = false;
  // The listener hears of the release wherever the pointer is, and also when it did not take the
  // press.
  if (m_listener) m_listener->OnEndDrag(id);
  const int at = HitTest(event->position().toPoint());
  SetHot(at);
  update(ItemRect(pressed));
  // Releasing away from the button cancels the click. A press owned by the listener sends nothing
  // here.
  if (at == pressed && !owned && m_host) m_host->SendCommand(id);
}

void CSkinToolBar::contextMenuEvent(QContextMenuEvent* event) {
  // No context behaviour on the bars: the request ends here instead of reaching the window.
  event->accept();
}

// Qt delivers the second press of a double click as this event instead of a press, so without the
// forward every other fast click would be lost.
void CSkinToolBar::mouseDoubleClickEvent(QMouseEvent* event) {
  // A second click in quick succession is a click of its own.
  mousePressEvent(event);
}

bool CSkinToolBar::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const int at = HitTest(help->pos());
    std::string text;
    if (at >= 0 && m_host) text = m_host->GetToolTipText(m_buttons[at].id);
    // Empty text covers no button under the pointer, no host, and a host with nothing to say.
    if (text.empty())
      QToolTip::hideText();
    else
      QToolTip::showText(help->globalPos(), QString::fromStdString(text), this, ItemRect(at));
    return true;
  }
  return QWidget::event(event);
}
