#include "viewer/frame/main_menu.h"

#include <QAction>
#include <QMenu>
#include <QString>

namespace frame {

const std::vector<MenuRow>& MainMenuTable() {
  using R = MenuRow;
  static const std::vector<MenuRow> rows = {
      {R::Popup, 0, 0, "メニュー"},
      {R::Popup, 1, 0, "チャンネル"},
      {R::Item, 2, 0, "(なし)"},
      {R::Popup, 1, 0, "音量"},
      {R::Item, 2, 361, "ミュート", true},
      {R::Separator, 2},
      {R::Item, 2, 362, "ボリュームアップ"},
      {R::Item, 2, 363, "ボリュームダウン"},
      {R::Separator, 2},
      {R::Item, 2, 32900, "レベル１"},
      {R::Item, 2, 32901, "レベル２"},
      {R::Item, 2, 32902, "レベル３"},
      {R::Item, 2, 32903, "レベル４"},
      {R::Item, 2, 32904, "レベル５"},
      {R::Separator, 1},
      {R::Item, 1, 371, "TV", true},
      {R::Item, 1, 373, "ミニTV", true},
      {R::Item, 1, 374, "ビデオ一覧", true},
      {R::Item, 1, 375, "番組表", true},
      {R::Separator, 1},
      {R::Item, 1, 32804, "ノーマル"},
      {R::Item, 1, 32805, "ワイド"},
      {R::Separator, 1},
      {R::Item, 1, 32905, "常に手前に表示", true},
      {R::Separator, 1},
      {R::Item, 1, 57665, "閉じる"},
  };
  return rows;
}

std::unique_ptr<QMenu> BuildMenu(const std::vector<MenuRow>& rows, std::function<void(int)> onChoose, QWidget* parent) {
  auto top = std::make_unique<QMenu>(parent);
  std::vector<QMenu*> stack{top.get()};
  for (const MenuRow& row : rows) {
    const size_t depth = static_cast<size_t>(row.depth) + 1;
    if (depth > stack.size()) continue;  // an entry below no popup: not built
    stack.resize(depth);
    QMenu* menu = stack.back();
    switch (row.kind) {
      case MenuRow::Separator: menu->addSeparator(); break;
      case MenuRow::Popup: stack.push_back(menu->addMenu(QString::fromUtf8(row.text))); break;
      case MenuRow::Item: {
        QAction* a = menu->addAction(QString::fromUtf8(row.text));
        a->setData(row.id);
        a->setCheckable(row.checkable);
        const int id = row.id;
        QObject::connect(a, &QAction::triggered, a, [onChoose, id] {
          if (onChoose) onChoose(id);
        });
        break;
      }
    }
  }
  return top;
}

QAction* FindMenuAction(QMenu* menu, int id) {
  if (!menu) return nullptr;
  for (QAction* a : menu->actions()) {
    if (a->menu()) {
      if (QAction* found = FindMenuAction(a->menu(), id)) return found;
    } else if (!a->isSeparator() && a->data().isValid() && a->data().toInt() == id) {
      return a;
    }
  }
  return nullptr;
}

QMenu* SubMenuAt(QMenu* menu, int n) {
  if (!menu) return nullptr;
  for (QAction* a : menu->actions())
    if (a->menu() && n-- == 0) return a->menu();
  return nullptr;
}

}  // namespace frame
