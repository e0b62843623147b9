#include "viewer/lists/lists_binding.h"

#include "foundation/content/content_service.h"

#include "viewer/frame/main_window.h"
#include "viewer/lists/clipshelf_host.h"
#include "viewer/lists/lists_context.h"
#include "viewer/lists/osd_video_list.h"
#include "viewer/lists/program_list_view.h"
#include "viewer/tvview/frame_binding.h"
#include "viewer/tvview/osd_host.h"
#include "viewer/tvview/osd_logic.h"
#include "viewer/tvview/tv_view.h"

#include <QPointer>

#include <string>

namespace {

// The OSD host's page as the lists drive it: a function by its name.
class COSDHostPage final : public IOSDPage {
 public:
  explicit COSDHostPage(COSDHost* host) : host_(host) {}
  bool CallPageFunction(const std::string& name, const QJsonArray& args) override {
    if (!host_) return false;
    for (int i = 0; i <= static_cast<int>(osd::PageCall::ReloadPreviewImg); ++i) {
      const auto call = static_cast<osd::PageCall>(i);
      if (name == osd::PageCallName(call)) return host_->Call(call, args) == 0;
    }
    return false;
  }

 private:
  QPointer<COSDHost> host_;
};

// What the lists share in the view: the context over the controller and the view's info
// bar, the page of the OSD host and the on-screen video list. It is a child of the view's
// parent made after the view's windows, so it outlives the lists that use its context.
class CListsBinding final : public QObject {
 public:
  CListsBinding(CTVView& view, COSDHost* host, QObject* parent)
      : QObject(parent),
        context_([v = QPointer<QObject>(&view), &view](const std::string& text) {
          if (v) view.SetInfoText(QString::fromStdString(text));
        }),
        page_(host),
        list_(&page_, &context_) {}
  IListsContext* Context() { return &context_; }
  COSDVideoList* List() { return &list_; }

 private:
  CAppListsContext context_;
  COSDHostPage page_;
  COSDVideoList list_;
};

QPointer<COSDVideoList>& Installed() {
  static QPointer<COSDVideoList> installed;
  return installed;
}

}  // namespace

ViewerLists InstallViewerLists(CTVView& view, QWidget* parent) {
  ViewerLists out;
  COSDHost* host = view.OSDHost();
  if (host == nullptr) return out;
  auto* binding = new CListsBinding(view, host, parent);
  IListsContext* context = binding->Context();

  // The programme list in the pane, in the colours and font the view gave its list.
  auto* programList = new CProgramListView(context);
  if (QWidget* old = view.ProgramListView()) {
    programList->setPalette(old->palette());
    programList->setFont(old->font());
    programList->setObjectName(old->objectName());
  }
  view.SetProgramListView(programList);
  programList->StartRefresh();
  out.programList = programList;

  // The video-list control host in place of the view's empty one.
  auto* videoListHost = new CClipShelfHost(context, parent);
  view.SetVideoListHost(videoListHost);
  out.videoListHost = videoListHost;

  // The on-screen video list: loaded with each page, pictures made when they are missing.
  COSDVideoList* list = binding->List();
  // The page may show the pictures of the thumbnail folder, and nothing else on the disk.
  std::string thumbnails;
  MakeThumbnailFolder(thumbnails);
  if (!thumbnails.empty()) host->SetPictureFolders({thumbnails});
  QObject::connect(host, &COSDHost::pageAttached, list, [list] { list->LoadRecordingList(); });
  QObject::connect(host, &COSDHost::previewImageMissing, list,
                   [list](long contentId) { list->OnPreviewImageError(std::to_string(contentId)); });
  if (host->IsAttached()) list->LoadRecordingList();
  Installed() = list;
  out.osdVideoList = list;
  return out;
}

ViewerLists InstallViewerLists(CMainWindow& window) {
  CTVView* view = InstalledTVView();
  return view ? InstallViewerLists(*view, window.ViewArea()) : ViewerLists{};
}

COSDVideoList* InstalledOSDVideoList() { return Installed(); }
