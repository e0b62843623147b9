// contentdb: the recorded contents of an instance's database, for people and scripts.
//
//   contentdb list                    one line per content: id, title, status, tuner,
//                                     length, number of files
//   contentdb files <content_id>      one line per file: index, size, format, path
//   contentdb register <file> [--title T] [--genre G] [--sub-genre S] [--station N]
//                      [--codec C] [--size WxH] [--seconds N]
//                                     registers a finished recording of an existing file
//                                     as the recorder would and prints its content_id
#include "foundation/content/content_host.h"
#include "foundation/content/content_record.h"
#include "foundation/content/content_tables.h"
#include "foundation/content/file_data_table.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

int Usage() {
  std::fputs(
      "usage: contentdb list\n"
      "       contentdb files <content_id>\n"
      "       contentdb register <file> [--title T] [--genre G] [--sub-genre S] [--station N]\n"
      "                          [--codec C] [--size WxH] [--seconds N]\n",
      stderr);
  return 2;
}

// A format that writes nothing: the file is there already.
class CExistingFile final : public CRecordFormat {
 public:
  CExistingFile(CRecordSettings* settings, std::string extension)
      : CRecordFormat(settings), extension_(std::move(extension)) {}
  HRESULT Build(ICaptureDevice*, const char*) override { return S_OK; }
  void Teardown(ICaptureDevice*) override {}
  const char* GetExtension() override { return extension_.c_str(); }

 private:
  std::string extension_;
};

std::string Length(DATE duration) {
  const long long seconds = std::llround(duration * 86400.0);
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                seconds % 60);
  return text;
}

int List() {
  CDBConnection connection;
  ContentDataTable rows;
  if (FAILED(
          BuildSelectQuery(connection, rows, "content_id", 0, DBCOMPAREOPS_NE, "content_id", 0))) {
    std::fputs("contentdb: the database cannot be read\n", stderr);
    return 1;
  }
  while (rows.MoveNext() == S_OK) {
    CFileDataTable files;
    int count = 0;
    if (SUCCEEDED(files.Query(connection, "content_id", rows.content_id, DBCOMPAREOPS_EQ)))
      while (files.MoveNext() == S_OK) ++count;
    std::printf("%u\t%s\tstatus=%u\ttuner=%d\t%s\tfiles=%d\n",
                static_cast<unsigned>(rows.content_id), rows.content_title.c_str(),
                static_cast<unsigned>(rows.status_flag), rows.tuner, Length(rows.duration).c_str(),
                count);
  }
  return 0;
}

int Files(const char* idText) {
  char* end = nullptr;
  const unsigned long id = std::strtoul(idText, &end, 10);
  if (!end || *end || id == 0 || id > 0xFFFFFFFFul) return Usage();
  CDBConnection connection;
  CFileDataTable files;
  if (FAILED(files.Query(connection, "content_id", static_cast<DWORD>(id), DBCOMPAREOPS_EQ,
                         "file_index", 0))) {
    std::fputs("contentdb: the database cannot be read\n", stderr);
    return 1;
  }
  while (files.MoveNext() == S_OK)
    std::printf("%u\t%lld\t%s\t%s\n", static_cast<unsigned>(files.file_index),
                static_cast<long long>(files.file_size), files.file_format.c_str(),
                files.file_uri.c_str());
  return 0;
}

int Register(const std::vector<std::string>& args) {
  if (args.empty()) return Usage();
  std::error_code ec;
  const fs::path file = fs::absolute(args[0], ec);
  if (ec || !fs::is_regular_file(file)) {
    std::fprintf(stderr, "contentdb: %s is no file\n", args[0].c_str());
    return 1;
  }
  RecordRequest request;
  request.title = file.stem().string();
  auto* settings = new CRecordSettings;
  settings->formatType = "MPEG2 Video";
  settings->width = 720;
  settings->height = 480;
  settings->frameRate = "29.97";
  settings->audioSampleRate = 48000;
  settings->audioBitsPerSample = 16;
  long long seconds = 0;
  for (std::size_t i = 1; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return Usage();
    const std::string& flag = args[i];
    const std::string& value = args[i + 1];
    if (flag == "--title")
      request.title = value;
    else if (flag == "--genre")
      request.genre = value;
    else if (flag == "--sub-genre")
      request.subGenre = value;
    else if (flag == "--station")
      request.station.station_code = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
    else if (flag == "--codec")
      settings->formatType = value;
    else if (flag == "--seconds")
      seconds = std::atoll(value.c_str());
    else if (flag == "--size") {
      if (std::sscanf(value.c_str(), "%dx%d", &settings->width, &settings->height) != 2)
        return Usage();
    } else {
      return Usage();
    }
  }
  std::string extension = file.extension().string();
  if (!extension.empty()) extension.erase(0, 1);

  CContentRecord record;
  record.format = std::make_unique<CExistingFile>(settings, extension);
  record.folder = file.parent_path().string();
  record.request = request;
  record.RegisterContent(request);
  if (record.request.contentId == 0) {
    std::fputs("contentdb: the content cannot be registered\n", stderr);
    return 1;
  }
  const DWORD id = record.request.contentId;
  record.baseName = file.stem().string();
  record.WriteFileRow(*record.format->settings);
  // The file is finished: its length is the one given, not one read off the clock, which
  // may pass a second (or more, on a loaded machine) while the rows are written.
  record.totalDuration = COleDateTimeSpan(static_cast<double>(seconds) / 86400.0);
  record.UpdateRows(false);
  GetStateBoard().BroadcastMessage(DllSh::NC_ContentChanged, 0);
  record.Close(nullptr);
  std::printf("%u\n", static_cast<unsigned>(id));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  if (args[0] == "list" && args.size() == 1) return List();
  if (args[0] == "files" && args.size() == 2) return Files(args[1].c_str());
  if (args[0] == "register") return Register({args.begin() + 1, args.end()});
  return Usage();
}
