// A recorder in another process, slowed down: it writes a content row, says so
// ("content N"), waits for a line on its input, then writes the content's file row and
// says "file N". The video list's delete must not take the content in between.
#include "platform/db/database.h"

#include <iostream>
#include <string>

int main() {
  pel::db::CConnection c;
  if (FAILED(pel::db::OpenDatabase(c))) return 1;
  if (FAILED(c.Execute("INSERT INTO content_data (content_title, genre_no, subgenre_no, import_form) "
                       "VALUES ('being recorded', 1, 1, 3)")))
    return 1;
  const long long id = c.LastInsertKey();
  std::cout << "content " << id << std::endl;
  std::string line;
  if (!std::getline(std::cin, line)) return 1;
  pel::db::CStatement st;
  if (FAILED(c.Prepare("INSERT INTO file_data (content_id, file_uri, file_index) VALUES (?, '/home/v/live.mpg', 1)", st)) ||
      FAILED(st.BindInt64(1, id)) || FAILED(st.Step()))
    return 1;
  std::cout << "file " << id << std::endl;
  return 0;
}
