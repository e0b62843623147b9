-- The genre and sub-genre rows that a new database starts with. The recorder and the EPG
-- import add every other name they meet. Genre 18 and sub-genre 151 are the ones under
-- which the video list files a content that the user imports from a file; they must
-- exist for such contents to be listed.
INSERT OR IGNORE INTO genre (genre_no, genre_name) VALUES
  (1, '未設定'),
  (2, 'FM'),
  (18, 'その他');
INSERT OR IGNORE INTO sub_genre (subgenre_no, subgenre_name, genre_no) VALUES
  (1, '未設定', 1),
  (2, '未設定', 2),
  (151, 'その他', 18);
