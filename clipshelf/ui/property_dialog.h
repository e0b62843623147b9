// CPropertyDlg: the modal dialog "プロパティ" that the video list opens for the contents
// selected in its list. It shows one content at a time (previous and next step through
// the selection), lets the user edit the title, the programme detail, the genre and
// sub-genre and choose a new place for each file. Edits are held per content as pending
// PropertyEdits and written together by "適用" or OK.
//
// Child widgets carry their dialog ids as object names ("255", "278", ...).
#pragma once

#include "clipshelf/content_db.h"
#include "clipshelf/property_edits.h"

#include <QDialog>

#include <functional>
#include <list>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The rows of the control's list view that the dialog keeps in step.
class IClipListRows {
 public:
  virtual ~IClipListRows() = default;
  // Clears the selection and focus of every row, then selects the rows of the content
  // and scrolls them into view.
  virtual void SelectContent(std::int32_t contentId) = 0;
  // The row of the content shows the new copy: column 1 the title when mask has any of
  // 0xC3, column 7 "genre (sub-genre)" when it has any of 0x30.
  virtual void UpdateRow(const ContentInfo& content, DWORD mask) = 0;
};

// "ファイルの重複": the paths that a move would replace, each followed by "\r\n"; OK or
// Cancel.
class CReplaceDialog : public QDialog {
 public:
  CReplaceDialog(QWidget* parent, const std::vector<std::string>& paths);
  static std::string PathsText(const std::vector<std::string>& paths);
};

class CPropertyDlg : public QDialog, private clipshelf::IEditHost {
 public:
  CPropertyDlg(QWidget* parent, CContentDB* db, IClipListRows* list, std::vector<ContentInfo>* selection,
               std::int32_t firstId, const GenreMap& genres, const SubgenreMap& subgenres, std::string initialFolder);
  ~CPropertyDlg() override;

  // Union of the masks of every written edit, 0x30 when files were replaced.
  DWORD ResultFlags() const { return m_resultFlags; }
  const std::list<clipshelf::PropertyEdit>& PendingEdits() const { return m_pending; }
  const std::string& InitialFolder() const { return m_initialFolder; }

  // What the dialog asks of the user, replaceable (tests answer them without a window).
  struct Prompts {
    std::function<void(QWidget*, const std::string& text, bool exclamation)> message;
    std::function<bool(QWidget*, const std::vector<std::string>& paths)> confirmReplace;
    // The save-as chooser: (title, starting path) -> chosen full path, empty on Cancel.
    std::function<std::string(QWidget*, const std::string& startPath, const std::string& extension)> chooseFile;
  };
  static void SetPrompts(Prompts prompts);

  // The commands (also reached through the buttons).
  void Previous();
  void Next();
  void ApplyEdits();
  void MoveFile();
  void accept() override;

 private:
  void FillGenres();
  void FillSubgenres();
  void LoadCurrent();
  void ShowFile(int index);
  void StoreEdits();
  void SelectByData(QComboBox* box, int value);
  void EnableApply();

  // IEditHost
  void Message(const std::string& text, bool exclamation) override;
  bool ConfirmReplace(const std::vector<std::string>& paths) override;
  void UpdateRow(const ContentInfo& content, DWORD mask) override;

  CContentDB* m_db;
  IClipListRows* m_list;
  std::vector<ContentInfo>* m_selection;
  GenreMap m_genres;
  SubgenreMap m_subgenres;
  std::size_t m_current = 0;
  std::vector<ContentFileInfo> m_files;
  std::string m_loadedTitle, m_loadedDetail;
  int m_loadedGenre = 0, m_loadedSubgenre = 0;
  DWORD m_mask = 0;
  DWORD m_resultFlags = 0;
  bool m_loading = false;
  std::string m_initialFolder;
  std::list<clipshelf::PropertyEdit> m_pending;

  QLineEdit* m_title;
  QPlainTextEdit* m_detail;
  QComboBox* m_genre;
  QComboBox* m_subgenre;
  QLineEdit *m_channel, *m_start, *m_length, *m_fileCount, *m_size, *m_voice, *m_video, *m_audio;
  QComboBox* m_paths;
  QPushButton *m_move, *m_prev, *m_next, *m_ok, *m_cancel, *m_apply;
};
