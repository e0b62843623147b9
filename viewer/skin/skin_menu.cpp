// The skinned menus: a proxy style that measures and paints menu items from the skin, and
// the attachment of the frame and the menus to a main window.
#include "viewer/skin/skin_frame.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

using namespace skin;

namespace {

constexpr int kButtonWidth = 30;  // the image column and the submenu column
constexpr int kMinItemHeight = 22;
constexpr int kMenuBarHeight = 20;  // a menu bar's height; separators take half
constexpr int kCheckWidth = 13;     // the system's check-mark width
constexpr int kImageSize = 16;

const QColor kBackground(0xFF, 0xFF, 0xFF);
const QColor kImageColumn(0xCC, 0xCC, 0xCC);
const QColor kSelectionLeft(0xE0, 0xE0, 0xE0);
const QColor kSelectionRest(0xB0, 0xB0, 0xB0);
const QColor kSelectionFrame(0x90, 0x90, 0x90);
const QColor kMenuFrame(0xA0, 0xA0, 0xA0);
const QColor kDefaultItem(0xFF, 0x00, 0x00);

QFont ItemFont(const QStyleOptionMenuItem& mi) {
  QFont f = mi.font;
  // Weight 400 becomes 600, and 900 stops at 1000, the highest QFont takes. Measuring and painting
  // both use this font; otherwise the bolder text could outgrow its item.
  if (mi.menuItemType == QStyleOptionMenuItem::DefaultItem)
    f.setWeight(QFont::Weight(std::min(1000, f.weight() + 200)));
  return f;
}

void SplitAtTab(const QString& text, QString& left, QString& right) {
  // "Open\tCtrl+O" splits into "Open" and "Ctrl+O"; without a tab right comes back empty, and the
  // callers then leave out the shortcut.
  const qsizetype tab = text.indexOf(QLatin1Char('\t'));
  left = tab < 0 ? text : text.left(tab);
  right = tab < 0 ? QString() : text.mid(tab + 1);
}

int ExtraSpacing(const QFontMetrics& fm) {
  return fm.horizontalAdvance(QLatin1Char('\t')) >= 4 ? 0 : fm.horizontalAdvance(QLatin1Char('x'));
}

}  // namespace

namespace skin {

QSize MenuItemSize(bool separator, int fontHeight, int textWidth, int extraSpacing) {
  if (separator) return QSize(0, kMenuBarHeight / 2);
  // Text 100 wide, font height 16, no extra spacing: 100 + 60 + 5 - 12 = 153 wide and 24 high. A
  // font height of 14 or less gives the minimum of 22.
  return QSize(textWidth + extraSpacing + 2 * kButtonWidth + 5 - (kCheckWidth - 1),
               std::max(fontHeight + 8, kMinItemHeight));
}

QColor MenuItemTextColor(const SkinMenuTextColors& c, bool disabled, bool selected,
                         bool isDefault) {
  if (isDefault) return kDefaultItem;
  if (disabled) return selected ? c.disabledSelected : c.disabled;
  return selected ? c.selected : c.normal;
}

int MenuCheckImage(bool radio, bool disabled) {
  return (radio ? 2 : 0) + (disabled ? 1 : 0);
}

}  // namespace skin

// ---------------------------------------------------------------------------------------
// CSkinMenuStyle

CSkinMenuStyle::CSkinMenuStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {
  // Set before LoadSkin, which leaves colors_ alone when the skin has no menu colours. The proxy
  // style owns the Fusion style it is given.
  colors_ = {QColor(0, 0, 0), QColor(0, 0, 0), QColor(0x80, 0x80, 0x80), QColor(0x80, 0x80, 0x80)};
  LoadSkin();
}

void CSkinMenuStyle::LoadSkin() {
  CUIResource skinResource;
  skinResource.GetMenuTextColors(colors_);  // a skin without menu colours keeps the previous ones
  // Unlike the colours, the check images are replaced each time; a skin without them leaves the
  // list empty and checked items show no mark. The list holds its own frames, so it outlives
  // skinResource.
  checks_ = skinResource.LoadImageList(skinid::kMenuChecks, 4, kSkinMaskCheck);
}

int CSkinMenuStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                const QWidget* widget) const {
  switch (metric) {
    case PM_MenuPanelWidth:
      return 1;
    case PM_MenuHMargin:
      return 0;
    case PM_MenuVMargin:
      return 1;
    case PM_SmallIconSize:
      return kImageSize;
    default:
      return QProxyStyle::pixelMetric(metric, option, widget);
  }
}

QSize CSkinMenuStyle::sizeFromContents(ContentsType type, const QStyleOption* option,
                                       const QSize& size, const QWidget* widget) const {
  if (type != CT_MenuItem) return QProxyStyle::sizeFromContents(type, option, size, widget);
  const auto* mi = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
  if (!mi) return QProxyStyle::sizeFromContents(type, option, size, widget);
  if (mi->menuItemType == QStyleOptionMenuItem::Separator) {
    // The menu widens every item to its widest; an item 0 wide would be dropped, so 1.
    const QSize s = MenuItemSize(true, 0, 0, 0);
    return QSize(std::max(s.width(), 1), s.height());
  }
  const QFontMetrics fm(ItemFont(*mi));
  QString left, right;
  SplitAtTab(mi->text, left, right);
  // The '&' marks are not measured, since drawing shows them as underlines. A shortcut adds its
  // own width and a gap of four spaces.
  int width = fm.horizontalAdvance(QString(left).remove(QLatin1Char('&')));
  if (!right.isEmpty())
    width += fm.horizontalAdvance(QLatin1Char(' ')) * 4 + fm.horizontalAdvance(right);
  // The measure leaves out the check width less one, which the menu adds to every item.
  return MenuItemSize(false, fm.height(), width, ExtraSpacing(fm)) + QSize(kCheckWidth - 1, 0);
}

void CSkinMenuStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                   QPainter* painter, const QWidget* widget) const {
  if (element == PE_FrameMenu) {
    painter->save();
    painter->setPen(kMenuFrame);
    painter->setBrush(Qt::NoBrush);
    // A one-pixel pen draws a rectangle one pixel wider and higher than its size, so the right and
    // bottom edges are pulled in to stay inside the rect.
    painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
    painter->restore();
    return;
  }
  if (element == PE_PanelMenu) {
    // The panel gets the same white and grey column as the items, so that the margins above and
    // below them do not break the column.
    painter->fillRect(option->rect, kBackground);
    painter->fillRect(
        QRect(option->rect.left(), option->rect.top(), kButtonWidth, option->rect.height()),
        kImageColumn);
    return;
  }
  QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void CSkinMenuStyle::drawControl(ControlElement element, const QStyleOption* option,
                                 QPainter* painter, const QWidget* widget) const {
  if (element == CE_MenuEmptyArea) {
    painter->fillRect(option->rect, kBackground);
    painter->fillRect(
        QRect(option->rect.left(), option->rect.top(), kButtonWidth, option->rect.height()),
        kImageColumn);
    return;
  }
  const auto* mi = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
  if (element != CE_MenuItem || !mi) {
    QProxyStyle::drawControl(element, option, painter, widget);
    return;
  }
  painter->save();
  const QRect r = mi->rect;
  const QRect column(r.left(), r.top(), kButtonWidth, r.height());
  // Background: white with the image column.
  painter->fillRect(r, kBackground);
  painter->fillRect(column, kImageColumn);
  if (mi->menuItemType == QStyleOptionMenuItem::Separator) {
    // In a separator 10 high, grey goes on the fifth row and white on the sixth. QRect::right() is
    // the last pixel inside, so column.right() + 1 is the first past the column.
    const int y = r.top() + r.height() / 2;
    painter->setPen(QColor(0x80, 0x80, 0x80));
    painter->drawLine(column.right() + 1, y - 1, r.right(), y - 1);
    painter->setPen(QColor(0xFF, 0xFF, 0xFF));
    painter->drawLine(column.right() + 1, y, r.right(), y);
    painter->restore();
    return;
  }
  const bool disabled = !(mi->state & State_Enabled);
  const bool selected = mi->state & State_Selected;
  const bool isDefault = mi->menuItemType == QStyleOptionMenuItem::DefaultItem;
  if (selected) {
    painter->fillRect(column, kSelectionLeft);
    painter->fillRect(QRect(column.right() + 1, r.top(), r.width() - kButtonWidth, r.height()),
                      kSelectionRest);
    painter->setPen(kSelectionFrame);
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(r.adjusted(0, 0, -1, -1));
  }
  // Check or radio image, else the item's icon.
  const QPoint imageAt(column.left() + (kButtonWidth - kImageSize) / 2,
                       r.top() + (r.height() - kImageSize) / 2);
  // A checked item shows its mark in place of its icon; a checkable item that is off falls through
  // to the icon. In a row 22 high the image sits 7 pixels in and 3 down.
  if (mi->checkType != QStyleOptionMenuItem::NotCheckable && mi->checked) {
    checks_.Draw(*painter,
                 MenuCheckImage(mi->checkType == QStyleOptionMenuItem::Exclusive, disabled),
                 imageAt);
  } else if (!mi->icon.isNull()) {
    mi->icon.paint(painter, QRect(imageAt, QSize(kImageSize, kImageSize)), Qt::AlignCenter,
                   disabled ? QIcon::Disabled : QIcon::Normal);
  }
  // Text: the part before a tab left-aligned, the part after it right-aligned.
  painter->setFont(ItemFont(*mi));
  painter->setPen(MenuItemTextColor(colors_, disabled, selected, isDefault));
  QString left, right;
  SplitAtTab(mi->text, left, right);
  // Starts 4 pixels past the image column and stops at the submenu column. A text of 100 without
  // extra spacing gets an item 165 wide, which leaves it 165 - 60 - 4 = 101 pixels.
  const QRect textRect(column.right() + 1 + 4, r.top(), r.width() - 2 * kButtonWidth - 4,
                       r.height());
  const int flags = Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic;
  painter->drawText(textRect, flags | Qt::AlignLeft, left);
  if (!right.isEmpty()) painter->drawText(textRect, flags | Qt::AlignRight, right);
  if (mi->menuItemType == QStyleOptionMenuItem::SubMenu) {
    // A copy, since the option is const: the arrow needs its own 9 by 9 rect, centred in the last
    // 30 pixels of the row, and the row's text colour.
    QStyleOption arrow = *option;
    arrow.rect = QRect(r.right() - kButtonWidth + 1 + (kButtonWidth - 9) / 2,
                       r.top() + (r.height() - 9) / 2, 9, 9);
    arrow.palette.setColor(QPalette::ButtonText,
                           MenuItemTextColor(colors_, disabled, selected, false));
    arrow.palette.setColor(QPalette::WindowText,
                           MenuItemTextColor(colors_, disabled, selected, false));
    QProxyStyle::drawPrimitive(PE_IndicatorArrowRight, &arrow, painter, widget);
  }
  painter->restore();
}

// ---------------------------------------------------------------------------------------
// CSkinMenu

CSkinMenu::CSkinMenu(QObject* parent) : QObject(parent), style_(new CSkinMenuStyle) {
  // QWidget::setStyle does not take ownership, so the style is made a child here and lives as long
  // as this object.
  style_->setParent(this);
}

CSkinMenu::~CSkinMenu() {
  if (qApp) qApp->removeEventFilter(this);
}

void CSkinMenu::Attach(QMenu* menu) {
  if (!menu) return;
  // Setting a style polishes the menu again, so a menu that already has this one is left alone;
  // eventFilter makes the same test.
  if (menu->style() != style_) menu->setStyle(style_);
  // The property marks a menu whose signal is already connected, so repeated calls do not stack up
  // connections. With this as context, the connection ends when this object does.
  if (!menu->property("pelSkinMenu").toBool()) {
    menu->setProperty("pelSkinMenu", true);
    // Submenus added after this call are skinned before they show.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
      for (QAction* a : menu->actions())
        if (a->menu()) Attach(a->menu());
    });
  }
  for (QAction* a : menu->actions())
    if (a->menu()) Attach(a->menu());
}

void CSkinMenu::AttachWindow(QWidget* window) {
  window_ = window;
  // Menus that exist now are found below as descendants of the window; ones created later are
  // caught by this application-wide filter when they are polished.
  if (qApp) qApp->installEventFilter(this);
  if (window)
    for (QMenu* m : window->findChildren<QMenu*>()) Attach(m);
}

void CSkinMenu::LoadSkin() {
  style_->LoadSkin();
}

bool CSkinMenu::eventFilter(QObject* watched, QEvent* event) {
  // The filter sees events of objects all over the application, so the cheap type test comes
  // first. Polish arrives before a widget is first shown, early enough for the style to decide the
  // menu's size.
  if (event->type() == QEvent::Polish && window_) {
    if (auto* menu = qobject_cast<QMenu*>(watched); menu && menu->style() != style_) {
      // Climbs the parents so that just menus under the attached window are skinned; a menu of
      // another window, or one without a parent, keeps its style.
      for (QWidget* w = menu->parentWidget(); w; w = w->parentWidget())
        if (w == window_) {
          Attach(menu);
          break;
        }
    }
  }
  return QObject::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------
// Attachment

SkinAttachment AttachSkin(QWidget* window) {
  SkinAttachment a = SkinOf(window);
  // A second call on the same window returns the existing pair instead of putting another frame on
  // it.
  if (!window || a.frame) return a;
  a.menus = new CSkinMenu(window);
  a.menus->setObjectName(QStringLiteral("SkinMenus"));
  a.menus->AttachWindow(window);
  a.frame = new CSkinFrame(window);
  a.frame->setObjectName(QStringLiteral("SkinFrame"));
  return a;
}

SkinAttachment SkinOf(const QWidget* window) {
  SkinAttachment a;
  if (!window) return a;
  // Direct children only: the skin parts of a window nested inside this one are not mistaken for
  // its own.
  a.frame = window->findChild<CSkinFrame*>(QString(), Qt::FindDirectChildrenOnly);
  a.menus = window->findChild<CSkinMenu*>(QString(), Qt::FindDirectChildrenOnly);
  return a;
}
