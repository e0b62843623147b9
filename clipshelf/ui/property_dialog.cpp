#include "clipshelf/ui/property_dialog.h"

#include "clipshelf/property_formats.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>
#include <sys/stat.h>

using namespace clipshelf;

namespace {

constexpr const char* kCannotShow = "表示できません。";
constexpr const char* kNoVideo = "ビデオファイルが存在しないため、移動は行えません。";

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

CPropertyDlg::Prompts& PromptHooks() {
  static CPropertyDlg::Prompts prompts;
  return prompts;
}

QLineEdit* ReadOnly(QWidget* parent, const char* id) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(id);
  e->setReadOnly(true);
  return e;
}

}  // namespace

// --- "ファイルの重複" ------------------------------------------------------------------

std::string CReplaceDialog::PathsText(const std::vector<std::string>& paths) {
  std::string text;
  for (const std::string& p : paths) text += p + "\r\n";
  return text;
}

CReplaceDialog::CReplaceDialog(QWidget* parent, const std::vector<std::string>& paths) : QDialog(parent) {
  setWindowTitle("ファイルの重複");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("ファイルの移動先に同名のファイルが存在します。\nファイルを置き換えますか。", this));
  layout->addWidget(new QLabel("[重複ファイル]", this));
  auto* list = new QPlainTextEdit(this);
  list->setObjectName("286");
  list->setReadOnly(true);
  list->setPlainText(Q(PathsText(paths)));
  layout->addWidget(list);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  ok->setObjectName("1");
  buttons->addButton("キャンセル", QDialogButtonBox::RejectRole)->setObjectName("2");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  resize(351, 213);  // 234 x 131 dialog units
}

// --- The property dialog ---------------------------------------------------------------

void CPropertyDlg::SetPrompts(Prompts prompts) { PromptHooks() = std::move(prompts); }

CPropertyDlg::CPropertyDlg(QWidget* parent, CContentDB* db, IClipListRows* list, std::vector<ContentInfo>* selection,
                           std::int32_t firstId, const GenreMap& genres, const SubgenreMap& subgenres,
                           std::string initialFolder)
    : QDialog(parent),
      m_db(db),
      m_list(list),
      m_selection(selection),
      m_genres(genres),
      m_subgenres(subgenres),
      m_initialFolder(std::move(initialFolder)) {
  setWindowTitle("プロパティ");
  setFont(QFont("IPAPGothic", 9));
  auto* grid = new QGridLayout;
  int row = 0;
  auto label = [&](const char* text) { grid->addWidget(new QLabel(text, this), row, 0); };
  label("タイトル");
  m_title = new QLineEdit(this);
  m_title->setObjectName("255");
  grid->addWidget(m_title, row++, 1, 1, 3);
  label("番組詳細");
  m_detail = new QPlainTextEdit(this);
  m_detail->setObjectName("256");
  m_detail->setFixedHeight(90);
  grid->addWidget(m_detail, row++, 1, 1, 3);
  label("ジャンル");
  m_genre = new QComboBox(this);
  m_genre->setObjectName("257");
  grid->addWidget(m_genre, row, 1);
  grid->addWidget(new QLabel("サブジャンル", this), row, 2);
  m_subgenre = new QComboBox(this);
  m_subgenre->setObjectName("258");
  grid->addWidget(m_subgenre, row++, 3);
  label("チャンネル");
  m_channel = ReadOnly(this, "259");
  grid->addWidget(m_channel, row++, 1, 1, 3);
  label("録画開始");
  m_start = ReadOnly(this, "260");
  grid->addWidget(m_start, row, 1);
  grid->addWidget(new QLabel("録画時間", this), row, 2);
  m_length = ReadOnly(this, "262");
  grid->addWidget(m_length, row++, 3);
  label("構成ファイル数");
  m_fileCount = ReadOnly(this, "269");
  grid->addWidget(m_fileCount, row++, 1);

  auto* group = new QGroupBox("ファイル情報", this);
  auto* fileGrid = new QGridLayout(group);
  fileGrid->addWidget(new QLabel("保存場所", group), 0, 0);
  m_paths = new QComboBox(group);
  m_paths->setObjectName("278");
  m_paths->setMinimumContentsLength(30);
  fileGrid->addWidget(m_paths, 0, 1);
  m_move = new QPushButton("ファイルの移動...", group);
  m_move->setObjectName("272");
  fileGrid->addWidget(m_move, 0, 2);
  const char* names[] = {"ファイルサイズ", "音声多重", "ビデオ属性", "オーディオ属性"};
  QLineEdit** fields[] = {&m_size, &m_voice, &m_video, &m_audio};
  const char* ids[] = {"263", "265", "266", "267"};
  for (int i = 0; i < 4; ++i) {
    fileGrid->addWidget(new QLabel(names[i], group), i + 1, 0);
    *fields[i] = ReadOnly(group, ids[i]);
    fileGrid->addWidget(*fields[i], i + 1, 1, 1, 2);
  }
  grid->addWidget(group, row++, 0, 1, 4);

  auto* buttons = new QHBoxLayout;
  auto button = [&](const char* text, const char* id) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(id);
    b->setAutoDefault(false);
    buttons->addWidget(b);
    return b;
  };
  m_prev = button("前", "273");
  m_next = button("次", "274");
  buttons->addStretch();
  m_ok = button("OK", "1");
  m_cancel = button("キャンセル", "2");
  m_apply = button("適用", "3");
  auto* outer = new QVBoxLayout(this);
  outer->addLayout(grid);
  outer->addLayout(buttons);
  resize(461, 504);  // 307 x 310 dialog units

  connect(m_genre, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
    if (m_loading) return;
    FillSubgenres();
    EnableApply();
  });
  connect(m_subgenre, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { EnableApply(); });
  connect(m_title, &QLineEdit::textChanged, this, [this] { EnableApply(); });
  connect(m_detail, &QPlainTextEdit::textChanged, this, [this] { EnableApply(); });
  connect(m_paths, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
    if (!m_loading) ShowFile(i);
  });
  connect(m_move, &QPushButton::clicked, this, &CPropertyDlg::MoveFile);
  connect(m_prev, &QPushButton::clicked, this, &CPropertyDlg::Previous);
  connect(m_next, &QPushButton::clicked, this, &CPropertyDlg::Next);
  connect(m_apply, &QPushButton::clicked, this, &CPropertyDlg::ApplyEdits);
  connect(m_ok, &QPushButton::clicked, this, &CPropertyDlg::accept);
  connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

  if (m_selection) {
    for (std::size_t i = 0; i < m_selection->size(); ++i)
      if ((*m_selection)[i].content_id == firstId) {
        m_current = i;
        break;
      }
  }
  m_loading = true;
  FillGenres();
  FillSubgenres();
  m_loading = false;
  LoadCurrent();
  m_apply->setEnabled(false);
}

CPropertyDlg::~CPropertyDlg() = default;

void CPropertyDlg::EnableApply() {
  if (!m_loading) m_apply->setEnabled(true);
}

void CPropertyDlg::FillGenres() {
  const bool wasLoading = m_loading;
  m_loading = true;
  m_genre->clear();
  for (const auto& [no, name] : m_genres) m_genre->addItem(Q(name), no);
  if (m_genre->count()) m_genre->setCurrentIndex(0);
  m_loading = wasLoading;
}

void CPropertyDlg::FillSubgenres() {
  const bool wasLoading = m_loading;
  m_loading = true;
  m_subgenre->clear();
  if (m_genre->currentIndex() >= 0) {
    const int genre = m_genre->currentData().toInt();
    const auto it = m_subgenres.find(genre);
    if (it != m_subgenres.end())
      for (const auto& [no, name] : it->second) m_subgenre->addItem(Q(name), no);
    if (m_subgenre->count()) m_subgenre->setCurrentIndex(0);
  }
  m_loading = wasLoading;
}

void CPropertyDlg::SelectByData(QComboBox* box, int value) {
  const int i = box->findData(value);
  if (i >= 0) box->setCurrentIndex(i);
}

void CPropertyDlg::LoadCurrent() {
  if (!m_db || !m_selection || m_selection->empty() || m_current >= m_selection->size()) {
    Message(kCannotShow, false);
    return;
  }
  m_loading = true;
  m_mask = 0;
  const ContentInfo& item = (*m_selection)[m_current];
  std::vector<ContentFileInfo> files;
  if (FAILED(m_db->GetContentDetail(&files, ContentCondition::ById(item.content_id))) || files.empty()) {
    Message(kCannotShow, false);
    return;  // stays loading until the next load that works
  }
  m_files = std::move(files);
  const PropertyEdit* pending = nullptr;
  for (const PropertyEdit& e : m_pending)
    if (e.content.content_id == item.content_id) pending = &e;
  if (pending) m_mask = pending->mask;

  m_loadedTitle = item.content_title;
  m_title->setText(Q(pending ? pending->content.content_title : m_loadedTitle));
  m_loadedDetail = LoadedDetail(item);
  m_detail->setPlainText(Q(pending ? pending->content.synopsis_long : m_loadedDetail));
  m_loadedGenre = m_files[0].genre_no;
  m_loadedSubgenre = m_files[0].subgenre_no;
  SelectByData(m_genre, pending ? pending->file.genre_no : m_loadedGenre);
  FillSubgenres();
  SelectByData(m_subgenre, pending ? pending->file.subgenre_no : m_loadedSubgenre);
  m_channel->setText(Q(FormatChannel(item)));
  m_start->setText(Q(FormatRecordingStart(item.created_date)));
  m_length->setText(Q(FormatDuration(item.duration)));
  m_fileCount->setText(QString::number(m_files.size()));
  m_paths->clear();
  for (const ContentFileInfo& f : m_files) {
    std::string shown = f.file_uri;
    if (pending) {
      const auto it = pending->moves.find(f.file_uri);
      if (it != pending->moves.end()) shown = it->second.new_path;
    }
    m_paths->addItem(Q(shown));
  }
  m_paths->setCurrentIndex(0);
  ShowFile(0);
  if (m_list) m_list->SelectContent(item.content_id);
  m_loading = false;
}

void CPropertyDlg::ShowFile(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= m_files.size()) return;
  const ContentFileInfo& f = m_files[index];
  m_size->setText(Q(FormatFileSizeOf(f.file_uri)));
  const std::string voice = VoiceMultipleText(f.voice_multiple);
  if (!voice.empty()) m_voice->setText(Q(voice));
  m_video->setText(Q(FormatVideoAttributes(f)));
  m_audio->setText(Q(FormatAudioAttributes(f)));
}

void CPropertyDlg::StoreEdits() {
  if (!m_db || !m_selection || m_selection->empty() || m_current >= m_selection->size() || !m_title) return;
  ContentInfo& item = (*m_selection)[m_current];
  if (S(m_title->text()) != m_loadedTitle) {
    item.content_title = S(m_title->text());
    m_mask |= UPDATE_TITLE;
  }
  if (S(m_detail->toPlainText()) != m_loadedDetail) {
    item.content_subtitle.clear();
    item.synopsis_short.clear();
    item.synopsis_long = S(m_detail->toPlainText());
    m_mask |= UPDATE_SUBTITLE | UPDATE_SYNOPSIS_SHORT | UPDATE_SYNOPSIS_LONG;
  }
  ContentFileInfo chosen;
  chosen.genre_no = m_genre->currentData().toInt();
  chosen.subgenre_no = m_subgenre->currentData().toInt();
  if (chosen.genre_no != m_loadedGenre || chosen.subgenre_no != m_loadedSubgenre) m_mask |= UPDATE_GENRE | UPDATE_SUBGENRE;
  if (!(m_mask & UPDATE_GENRE)) {
    chosen.genre_no = m_loadedGenre;
    chosen.subgenre_no = m_loadedSubgenre;
  }
  std::map<std::string, FileMove> moves;
  bool moved = false;
  if (static_cast<std::size_t>(m_paths->count()) == m_files.size()) {
    for (std::size_t i = 0; i < m_files.size(); ++i) {
      const std::string shown = S(m_paths->itemText(static_cast<int>(i)));
      moves[m_files[i].file_uri] = FileMove{shown, m_files[i].file_no};
      moved = moved || shown != m_files[i].file_uri;
    }
  }
  if (m_mask == 0 && !moved) return;
  PropertyEdit edit;
  edit.mask = m_mask;
  edit.content = item;
  edit.file = chosen;
  edit.moves = std::move(moves);
  edit.files_moved = moved;
  for (PropertyEdit& e : m_pending)
    if (e.content.content_id == item.content_id) {
      e = std::move(edit);
      return;
    }
  m_pending.push_back(std::move(edit));
}

void CPropertyDlg::MoveFile() {
  if (!m_selection || m_selection->empty() || m_paths->count() == 0 || m_files.empty()) return;
  const int index = m_paths->currentIndex();
  const std::string path = S(m_paths->currentText());
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    Message(kNoVideo, false);
    return;
  }
  const std::filesystem::path p(path);
  std::string start = (std::filesystem::path(m_initialFolder) / p.stem()).string();
  std::string extension = p.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  std::string chosen;
  if (PromptHooks().chooseFile) {
    chosen = PromptHooks().chooseFile(this, start, extension);
  } else {
    QFileDialog dialog(this, "ファイルの移動先", Q(start), "すべて(*.*) (*)");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(Q(extension));
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) chosen = S(dialog.selectedFiles()[0]);
  }
  if (chosen.empty()) return;
  const bool wasLoading = m_loading;
  m_loading = true;  // the entry changes without showing another file
  m_paths->removeItem(index);
  m_paths->insertItem(index, Q(chosen));
  m_paths->setCurrentIndex(index);
  m_loading = wasLoading;
  EnableApply();
  m_initialFolder = std::filesystem::path(chosen).parent_path().string();
}

void CPropertyDlg::Previous() {
  if (!m_selection || m_selection->empty()) return;
  StoreEdits();
  m_current = m_current == 0 ? m_selection->size() - 1 : m_current - 1;
  LoadCurrent();
}

void CPropertyDlg::Next() {
  if (!m_selection || m_selection->empty()) return;
  StoreEdits();
  m_current = m_current + 1 >= m_selection->size() ? 0 : m_current + 1;
  LoadCurrent();
}

void CPropertyDlg::ApplyEdits() {
  StoreEdits();
  if (ApplyPropertyEdits(m_db, m_pending, m_genres, m_subgenres, *this, m_resultFlags)) {
    m_pending.clear();
    m_apply->setEnabled(false);
  }
  LoadCurrent();
}

void CPropertyDlg::accept() {
  StoreEdits();
  if (ApplyPropertyEdits(m_db, m_pending, m_genres, m_subgenres, *this, m_resultFlags)) QDialog::accept();
}

void CPropertyDlg::Message(const std::string& text, bool exclamation) {
  if (PromptHooks().message) {
    PromptHooks().message(this, text, exclamation);
    return;
  }
  if (exclamation)
    QMessageBox::warning(this, windowTitle(), Q(text));
  else
    QMessageBox::information(this, windowTitle(), Q(text));
}

bool CPropertyDlg::ConfirmReplace(const std::vector<std::string>& paths) {
  if (PromptHooks().confirmReplace) return PromptHooks().confirmReplace(this, paths);
  CReplaceDialog dialog(this, paths);
  return dialog.exec() == QDialog::Accepted;
}

void CPropertyDlg::UpdateRow(const ContentInfo& content, DWORD mask) {
  if (m_selection)
    for (ContentInfo& item : *m_selection)
      if (item.content_id == content.content_id) item = content;
  if (m_list) m_list->UpdateRow(content, mask);
}
