// The modal HTML dialog: what its bridge lets through to the argument object and what it
// refuses, and a real page under Qt WebEngine (offscreen) that calls the object from its
// top frame and an inner frame, cannot leave its resource folder, and closes on WM_CLOSE
// after its close handler has run.
#include "platform/ui/html_dialog.h"

#include "platform/win/loop/message_queue.h"

#include <QApplication>
#include <QJsonDocument>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pel::ui::CHtmlBridge;
using pel::ui::CHtmlDialog;
using pel::ui::HtmlDialogRequest;

// The argument object of the tests: Echo joins its arguments as text, Child answers a new
// object, Fail fails, Note records, Secret is never offered to the page.
class CTestObject final : public pel::CDispatchObject<CTestObject, IDispatch> {
 public:
  // The ids 1 to 5 belong to this table. The member functions that need the log capture this, so
  // they stay usable just as long as the object lives.
  explicit CTestObject(std::vector<std::string>* log) : log_(log) {
    table_ = {
        {"Echo", 1, DISPATCH_METHOD,
         [](const pel::DispArgs& a, VARIANT* r) {
           std::string joined;
           // The bar goes before every argument but the first, so "a", 2 and true give a|2|true,
           // and no arguments give an empty text.
           for (UINT i = 0; i < a.Count(); ++i) {
             VARIANT* v = a.Raw(i);
             if (i) joined += "|";
             // Null, objects and booleans get fixed words here; numbers and text go through
             // GetBstr.
             if (v->vt == VT_NULL) joined += "null";
             else if (v->vt == VT_DISPATCH) joined += "object";
             else if (v->vt == VT_BOOL) joined += v->boolVal ? "true" : "false";
             else {
               std::string s;
               a.GetBstr(i, s);
               joined += s;
             }
           }
           // Detach moves the text into r, so r owns it afterwards. r is null when the caller
           // wants no result.
           if (r) CComVariant(joined).Detach(r);
           return S_OK;
         }},
        {"Child", 2, DISPATCH_PROPERTYGET,
         [this](const pel::DispArgs&, VARIANT* r) {
           // The new object starts with one reference. It either passes to the result or is
           // released below when there is no result to hold it.
           auto* child = new CTestObject(log_);
           if (r) {
             // Whatever r held is freed before its fields are overwritten.
             VariantClear(r);
             r->vt = VT_DISPATCH;
             r->pdispVal = child;
           } else {
             child->Release();
           }
           return S_OK;
         }},
        {"Fail", 3, DISPATCH_METHOD, [](const pel::DispArgs&, VARIANT*) { return E_INVALIDARG; }},
        {"Note", 4, DISPATCH_METHOD,
         [this](const pel::DispArgs& a, VARIANT*) {
           std::string s;
           a.GetBstr(0, s);
           log_->push_back(s);
           return S_OK;
         }},
        {"Secret", 5, DISPATCH_METHOD,
         [this](const pel::DispArgs&, VARIANT*) {
           // The log entry is the evidence: a test that finds the log empty knows that this member
           // did not run.
           log_->push_back("secret reached");
           return S_OK;
         }},
    };
  }

 private:
  // Borrowed, and handed on to each child object, so the vector must outlive them all.
  std::vector<std::string>* log_;
};

// Lets every other name through, so the malformed names in the tests must be stopped by the
// bridge's own checks.
bool Offered(std::string_view member) {
  return member != "Secret";
}

// Wraps the text in a list because a JSON document is parsed here from a list or an object, then
// takes the only element: "1" in quotes becomes a string, 99 a number.
QJsonValue Json(const char* text) {
  return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
}

// Runs refused calls first and allowed ones after, on one bridge, so the later checks also show
// that refusals left handle 1 usable and used up no handle number.
TEST(HtmlBridge, ChecksEveryCall) {
  std::vector<std::string> log;
  auto* object = new CTestObject(&log);
  CHtmlBridge bridge(nullptr, object, Offered);
  // The test gives up its own reference here, so the calls below depend on the one the bridge
  // keeps.
  object->Release();
  const QString longText(5000, QLatin1Char('a'));
  struct Row {
    const char* name;
    // Each row departs from a valid Echo call in one argument, so a failure points at a single
    // check.
    QJsonValue handle, member, kind, args;
  } refused[] = {
      {"handle as text", Json("\"1\""), Json("\"Echo\""), Json("\"method\""), Json("[]")},
      {"unknown handle", Json("99"), Json("\"Echo\""), Json("\"method\""), Json("[]")},
      {"member with a bracket", Json("1"), Json("\"Echo()\""), Json("\"method\""), Json("[]")},
      {"empty member", Json("1"), Json("\"\""), Json("\"method\""), Json("[]")},
      {"member starting with a digit", Json("1"), Json("\"1Echo\""), Json("\"method\""), Json("[]")},
      {"member too long", Json("1"), QJsonValue(QString(65, QLatin1Char('E'))), Json("\"method\""), Json("[]")},
      {"unknown kind", Json("1"), Json("\"Echo\""), Json("\"call\""), Json("[]")},
      {"member not offered", Json("1"), Json("\"Secret\""), Json("\"method\""), Json("[]")},
      {"arguments not a list", Json("1"), Json("\"Echo\""), Json("\"method\""), Json("{}")},
      {"nine arguments", Json("1"), Json("\"Echo\""), Json("\"method\""), Json("[1,2,3,4,5,6,7,8,9]")},
      {"text too long", Json("1"), Json("\"Echo\""), Json("\"method\""), QJsonArray{longText}},
      {"a nested list", Json("1"), Json("\"Echo\""), Json("\"method\""), Json("[[1]]")},
      {"an unknown object", Json("1"), Json("\"Echo\""), Json("\"method\""),
       Json("[{\"object\":true,\"handle\":7}]")},
      {"an object with more", Json("1"), Json("\"Echo\""), Json("\"method\""),
       Json("[{\"object\":true,\"handle\":1,\"x\":1}]")},
  };
  int count = 0;
  for (const Row& r : refused) {
    const QJsonObject answer = bridge.Invoke(r.handle, r.member, r.kind, r.args);
    EXPECT_FALSE(answer.value("ok").toBool()) << r.name;
    // The result code travels as a JSON number. Both sides are compared as unsigned 32-bit values:
    // E_ACCESSDENIED, 0x80070005, is 2147942405.
    EXPECT_EQ(static_cast<quint32>(answer.value("hr").toDouble()), static_cast<quint32>(E_ACCESSDENIED)) << r.name;
    // The counter must rise by exactly one for each refused call.
    EXPECT_EQ(bridge.Refused(), ++count) << r.name;
  }
  EXPECT_TRUE(log.empty());

  // What passes: JSON kinds, an object handed out before, a failing member's HRESULT.
  QJsonObject answer = bridge.Invoke(1, "Echo", "method", Json("[\"a\",2,true,null,2.5]"));
  EXPECT_TRUE(answer.value("ok").toBool());
  EXPECT_EQ(answer.value("value").toString(), "a|2|true|null|2.5");
  // The table spells this member Child, so the call also shows that names are matched without
  // regard to case.
  answer = bridge.Invoke(1, "child", "get", QJsonArray());
  ASSERT_TRUE(answer.value("ok").toBool());
  // An object crosses as a small record with object and handle, the same shape the bridge takes
  // back as an argument.
  const QJsonObject child = answer.value("value").toObject();
  EXPECT_TRUE(child.value("object").toBool());
  const int handle = child.value("handle").toInt();
  // Handle 1 is the argument object, so the first object handed out gets 2.
  EXPECT_EQ(handle, 2);
  // The owner's filter is for the argument object only.
  EXPECT_TRUE(bridge.Invoke(handle, "Secret", "method", QJsonArray()).value("ok").toBool());
  // The record goes back in and must arrive as a real object, which Echo writes as "object".
  EXPECT_EQ(bridge.Invoke(1, "Echo", "method", QJsonArray{child}).value("value").toString(), "object");
  answer = bridge.Invoke(1, "Fail", "method", QJsonArray());
  EXPECT_FALSE(answer.value("ok").toBool());
  EXPECT_EQ(static_cast<quint32>(answer.value("hr").toDouble()), static_cast<quint32>(E_INVALIDARG));
  // A member that fails is not a refusal: the counter stays at the 14 rows above.
  EXPECT_EQ(bridge.Refused(), count);
  // The argument object and the child; passing the child back in made no third handle.
  EXPECT_EQ(bridge.HandleCount(), 2u);
  bridge.ReleaseAll();
  EXPECT_EQ(bridge.HandleCount(), 0u);
  // The same kind of call passed above, so only the released handle can make it fail.
  EXPECT_FALSE(bridge.Invoke(1, "Echo", "method", QJsonArray()).value("ok").toBool());
}

// Asks for controls with one field spoiled at a time, on a bridge that has neither an argument
// object nor a dialog.
TEST(HtmlBridge, ControlsOnlyOfOfferedClassesOverARectangle) {
  CHtmlBridge bridge(nullptr, nullptr, Offered);
  const CLSID offered = pel::MakeGuid("{27567206-40DC-4133-9030-5CBF20F59B0D}");
  bridge.SetControlClasses({{offered, pel::MakeGuid("{08AC8F13-9755-47AA-AC43-239FA5616ACD}")}});
  const QJsonValue frame("frame1");
  const QString clsid = "{27567206-40DC-4133-9030-5CBF20F59B0D}";
  struct Row {
    const char* name;
    QJsonValue token, clsid, x, y, w, h;
  } rows[] = {
      {"no frame token", QJsonValue(), clsid, 0, 0, 300, 64},
      {"not a class identifier", frame, "VELCOLSET", 0, 0, 300, 64},
      {"a class not offered", frame, "{00000000-0000-0000-C000-000000000046}", 0, 0, 300, 64},
      {"no width", frame, clsid, 0, 0, 0, 64},
      {"too large", frame, clsid, 0, 0, 300, 100000},
      {"a position as text", frame, clsid, "0", 0, 300, 64},
      // Offered and well placed, but a bridge without a dialog has nowhere to put it.
      {"no dialog", frame, clsid, 10, 10, 300, 64},
  };
  int count = 0;
  for (const Row& r : rows) {
    const QJsonObject answer = bridge.CreateControl(r.token, r.clsid, r.x, r.y, r.w, r.h);
    EXPECT_FALSE(answer.value("ok").toBool()) << r.name;
    // The last row counts as a refusal too, so the counter ends at 7.
    EXPECT_EQ(bridge.Refused(), ++count) << r.name;
  }
  EXPECT_EQ(bridge.ControlCount(), 0u);
}

TEST(HtmlBridge, TitleOfAPage) {
  // The tag is found in capitals, and the blanks around the title are dropped.
  EXPECT_EQ(pel::ui::HtmlTitle("<html><head><TITLE> 設定 </TITLE></head>"), QString::fromUtf8("設定"));
  EXPECT_EQ(pel::ui::HtmlTitle("<html><body>no title</body>"), QString());
}

// Runs a script and waits for its value. The page answers through a callback, so the event loop
// has to turn meanwhile; after 20 seconds without an answer the result is an invalid QVariant.
QVariant Js(QWebEnginePage* page, const QString& script) {
  QVariant result;
  bool done = false;
  page->runJavaScript(script, [&](const QVariant& v) {
    result = v;
    done = true;
  });
  (void)QTest::qWaitFor([&] { return done; }, 20000);
  return result;
}

// RunModal blocks, so the steps on the page run from a timer inside its event loop, and the checks
// that need the final state come after it returns.
TEST(HtmlDialog, APageCallsItsObjectStaysInItsFolderAndClosesOnWmClose) {
  std::vector<std::string> log;
  auto* object = new CTestObject(&log);
  HtmlDialogRequest request;
  request.resourceFolder = ":/uitest";
  request.page = "page.html";
  request.arguments = object;
  request.allowMember = Offered;
  request.width = 400;
  request.height = 300;

  CHtmlDialog dialog(request);
  std::vector<QUrl> refused;
  // Connected before the dialog runs, so that no refusal is missed.
  QObject::connect(&dialog, &CHtmlDialog::navigationRefused, [&](const QUrl& u) { refused.push_back(u); });
  QStringList results;
  QVariant inner;
  HWND found = nullptr;
  // A zero timer fires once an event loop runs, which here is the one inside RunModal.
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.Loaded(); }, 30000));
    // The load alone is not enough: the results are read only after the page has set its own flag.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Js(dialog.Page(), "window.started === true").toBool(); }, 20000));
    results = Js(dialog.Page(), "window.results").toStringList();
    (void)QTest::qWaitFor([&] {
      // The inner frame may answer later than the top one, so its value is polled until it is
      // neither undefined nor null.
      inner = Js(dialog.Page(), "document.getElementById('inner').contentWindow.answer");
      return inner.isValid() && !inner.isNull();
    }, 20000);
    // The window others find the dialog by carries the page's title.
    found = FindWindowA(nullptr, "試験の窓");
    // Another folder under the same scheme, a web address, and a path that starts in the allowed
    // folder but climbs out with two dots.
    for (const char* away : {"location.href = 'qrc:/other/page.html'", "location.href = 'https://example.com/'",
                             "location.href = 'qrc:/uitest/../other/page.html'"})
      Js(dialog.Page(), QString::fromUtf8(away));
    // Refusals arrive through the event loop, so the dialog must stay open until all three are in.
    EXPECT_TRUE(QTest::qWaitFor([&] { return refused.size() >= 3; }, 20000));
    // Posted, not sent, so this step can finish before the close is handled.
    PostMessageA(dialog.WindowHandle(), WM_CLOSE, 0, 0);
  });
  EXPECT_EQ(dialog.RunModal(), S_OK);
  // The test holds its reference until the dialog has ended.
  object->Release();

  EXPECT_EQ(results, (QStringList{"x|1|true|null", "from child", QString("failed %1").arg(static_cast<quint32>(E_INVALIDARG)),
                                  QString("refused %1").arg(static_cast<quint32>(E_ACCESSDENIED)), "object"}));
  EXPECT_EQ(inner.toString(), "inner");
  EXPECT_EQ(found, dialog.WindowHandle());
  // Without this check, two null handles would pass as equal.
  EXPECT_NE(found, nullptr);
  // Exactly three, so loading the page and its inner frame caused no refusal.
  EXPECT_EQ(refused.size(), 3u);
  // The close handler ran before the dialog ended; the secret member was never reached.
  EXPECT_EQ(log, (std::vector<std::string>{"closing"}));
  // The bridge still exists after the run but must have let go of all its objects.
  EXPECT_EQ(dialog.Bridge().HandleCount(), 0u);
}

// The error must come back from RunModal itself; no timer is needed to close anything.
TEST(HtmlDialog, AMissingPageShowsNothing) {
  HtmlDialogRequest request;
  request.resourceFolder = ":/uitest";
  request.page = "missing.html";
  CHtmlDialog dialog(request);
  EXPECT_EQ(dialog.RunModal(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Qt WebEngine needs its set-up done before the application object exists, so this call must
  // stay above the next line.
  pel::ui::PrepareWebEngine();
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
