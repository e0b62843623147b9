// A recordings database of the test's own for the control's tests: n contents over a few
// stations and genres, each with one small file on disk under videos/ and, when asked, a
// thumbnail picture under thumbs/; storage slot 00 on the videos folder.
#pragma once

#include "clipshelf/content_db.h"
#include "platform/db/database.h"
#include "platform/win/paths.h"
#include "platform/win/product_registry.h"
#include "testkit/sql.h"
#include "testkit/testkit.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace shelf {

inline QApplication& App() {
  static int argc = 1;
  static char name[] = "clipshelf_ctrl_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

using pel::reg::kVideoStorageKey;

inline std::string VideoPath(int id) { return pel::testkit::RootPath("videos/rec" + std::to_string(id) + ".mpg"); }
inline std::string ThumbPath(int id) { return pel::testkit::RootPath("thumbs/" + std::to_string(id) + ".png"); }

// A fresh database with n contents (ids 1..n).
inline void MakeShelf(int n, bool thumbnails) {
  using pel::testkit::Sql;
  ASSERT_FALSE(pel::InstanceRoot().empty()) << "run through ctest (scripts/test-root)";
  const std::string db = pel::db::DatabasePath().string();
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db + suffix);
  ASSERT_TRUE(pel::db::EnsureDatabaseService());
  std::filesystem::create_directories(pel::testkit::RootPath("videos"));
  std::filesystem::create_directories(pel::testkit::RootPath("thumbs"));
  ASSERT_EQ(Sql("INSERT INTO station_data (station_code, station_name, preset_number) VALUES (1, 'ＮＨＫ総合', 1), "
                "(2, 'テレビ東都', 8), (3, '', 12), (4, '放送大学', 0)"),
            "");
  ASSERT_EQ(Sql("INSERT OR REPLACE INTO genre (genre_no, genre_name) VALUES (3, 'ドラマ'), (4, 'アニメ'), (5, 'ニュース')"), "");
  ASSERT_EQ(Sql("INSERT OR REPLACE INTO sub_genre (subgenre_no, subgenre_name, genre_no) VALUES (30, '国内ドラマ', 3), "
                "(40, '国内アニメ', 4), (50, '定時・総合', 5)"),
            "");
  const std::string n_ = std::to_string(n);
  if (n > 0) {
  ASSERT_EQ(Sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + n_ +
                ") INSERT INTO content_data (content_id, content_title, content_subtitle, created_date, duration, "
                "station_code, genre_no, subgenre_no, synopsis_short, import_form, play_times, status_flag, "
                "thumbnail_uri) SELECT i, CASE i % 5 WHEN 0 THEN 'ニュース７' WHEN 1 THEN '大河ドラマ 第' || (i / 5) || '回' "
                "WHEN 2 THEN 'きょうの料理' WHEN 3 THEN '映画劇場' ELSE 'アニメ ' || i END, '', "
                "strftime('%Y-%m-%d %H:%M:%S.000', '2026-12-18 21:00:00', '-' || (i * 7) || ' hours'), "
                "strftime('%Y-%m-%d %H:%M:%S.000', '1899-12-30 00:00:00', '+' || (15 + (i % 6) * 15) || ' minutes'), "
                "1 + i % 4, 3 + i % 3, 30 + (i % 3) * 10, '番組の紹介 ' || i, 3, i % 3, 0, '" +
                pel::testkit::RootPath("thumbs/") + "' || i || '.png' FROM n"),
            "");
  ASSERT_EQ(Sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + n_ +
                ") INSERT INTO file_data (content_id, file_uri, file_format, codec_video, codec_audio, file_index, "
                "file_size) SELECT i, '" +
                pel::testkit::RootPath("videos/rec") + "' || i || '.mpg', 'MPEG2', 'MPEG2 Video', 'MP2', 1, " +
                "(i % 7 + 1) * 1073741824 FROM n"),
            "");
  ASSERT_EQ(Sql("UPDATE content_data SET import_form = 1, station_code = 0 WHERE content_id % 10 = 9"), "");
  }
  for (int i = 1; i <= n; ++i) {
    ASSERT_TRUE(pel::testkit::WriteFile(VideoPath(i), std::string(188, 'v')));
    if (!thumbnails) continue;
    QImage img(120, 90, QImage::Format_RGB32);
    img.fill(QColor::fromHsv((i * 37) % 360, 160, 200));
    QPainter p(&img);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(28);
    p.setFont(f);
    p.drawText(img.rect(), Qt::AlignCenter, QString::number(i));
    p.end();
    ASSERT_TRUE(img.save(QString::fromStdString(ThumbPath(i))));
  }
  ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, kVideoStorageKey, "00Path", pel::testkit::RootPath("videos")),
            ERROR_SUCCESS);
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, kVideoStorageKey, "00Enable", 1), ERROR_SUCCESS);
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, kVideoStorageKey, "00Capacity", 500), ERROR_SUCCESS);
}

}  // namespace shelf
