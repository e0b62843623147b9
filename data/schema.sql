-- The tables of the suite's database.
--
-- Keys that the database assigns are INTEGER PRIMARY KEY AUTOINCREMENT: a key is never
-- given twice, not even after the row with the highest key was deleted.
-- Text widths are those of the row buffers of the programs, terminator included (a
-- VARCHAR(256) column holds at most 255 bytes of CP932 text; the programs cut longer
-- texts). Texts are stored as UTF-8.
-- Date-time columns are TEXT "YYYY-MM-DD HH:MM:SS.mmm", local time; lengths of time
-- (duration, play_position) are the length added to "1899-12-30 00:00:00.000".
-- Unsigned 32-bit numbers are stored as their value (0 to 4294967295); unsigned 64-bit
-- numbers (programme ids) as the same 64 bits in a signed integer.

-- One row per station; written by the configuration program.
CREATE TABLE IF NOT EXISTS station_data (
  station_code       INTEGER PRIMARY KEY AUTOINCREMENT,
  station_name       VARCHAR(256) NOT NULL DEFAULT '',
  iepg_station_name  VARCHAR(64)  NOT NULL DEFAULT '',
  channel_number     INTEGER      NOT NULL DEFAULT 0,
  media              SMALLINT     NOT NULL DEFAULT 0,   -- 1 TV, 6 CATV, 9 FM, 10 Video, 11 S-Video
  ruvur_channel_code INTEGER      NOT NULL DEFAULT 0,
  preset_number      INTEGER      NOT NULL DEFAULT 0    -- 0: a station without a preset
);

-- One row per recorded content.
CREATE TABLE IF NOT EXISTS content_data (
  content_id         INTEGER PRIMARY KEY AUTOINCREMENT,
  content_title      VARCHAR(256),
  content_subtitle   VARCHAR(64),
  created_date       TEXT,                              -- date-time
  duration           TEXT,                              -- length of time
  station_code       INTEGER  NOT NULL DEFAULT 0,
  genre_no           INTEGER  NOT NULL DEFAULT 0,
  subgenre_no        INTEGER  NOT NULL DEFAULT 0,
  synopsis_short     VARCHAR(1024),
  synopsis_long      VARCHAR(1024),
  view_last_date     TEXT,                              -- date-time
  status_flag        TINYINT  NOT NULL DEFAULT 0,       -- 0x1 being played, 0x2 being recorded
  tuner              INTEGER  NOT NULL DEFAULT -1,      -- device number holding it, -1 none
  delete_rating      INTEGER  NOT NULL DEFAULT 0,
  import_form        INTEGER  NOT NULL DEFAULT 0,       -- 1 imported, 2 by hand, 3 and 4 scheduled
  thumbnail_uri      VARCHAR(260),
  export_count       INTEGER  NOT NULL DEFAULT 0,
  play_position      TEXT,                              -- length of time
  export_times       INTEGER  NOT NULL DEFAULT 0,
  play_times         INTEGER  NOT NULL DEFAULT 0,
  voice_multiple     TINYINT  NOT NULL DEFAULT 0,       -- 1 main, 2 sub, 3 both
  person             VARCHAR(64),
  leave_condition    VARCHAR(64)
);
CREATE INDEX IF NOT EXISTS content_data_station ON content_data (station_code);
CREATE INDEX IF NOT EXISTS content_data_genre ON content_data (genre_no, subgenre_no);

-- One row per file of a content.
CREATE TABLE IF NOT EXISTS file_data (
  file_no            INTEGER PRIMARY KEY AUTOINCREMENT,
  content_id         INTEGER  NOT NULL DEFAULT 0,
  file_uri           VARCHAR(260),
  file_format        VARCHAR(64),
  codec_video        VARCHAR(64),
  codec_audio        VARCHAR(64),
  video_width        INTEGER  NOT NULL DEFAULT 0,
  video_height       INTEGER  NOT NULL DEFAULT 0,
  video_bitrate      INTEGER  NOT NULL DEFAULT 0,       -- kbit/s
  audio_bitrate      INTEGER  NOT NULL DEFAULT 0,       -- kbit/s
  frame_rate         INTEGER  NOT NULL DEFAULT 0,       -- thousandths of a frame per second
  aspect_rate        TINYINT  NOT NULL DEFAULT 0,
  sampling_rate      INTEGER  NOT NULL DEFAULT 0,       -- bits per sample
  sample_frequency   INTEGER  NOT NULL DEFAULT 0,       -- Hz
  channel_count      SMALLINT NOT NULL DEFAULT 0,
  file_index         INTEGER  NOT NULL DEFAULT 0,
  file_size          BIGINT   NOT NULL DEFAULT 0        -- bytes
);
CREATE INDEX IF NOT EXISTS file_data_content ON file_data (content_id, file_index);
CREATE INDEX IF NOT EXISTS file_data_uri ON file_data (file_uri);

-- Genre and sub-genre names by number.
CREATE TABLE IF NOT EXISTS genre (
  genre_no           INTEGER PRIMARY KEY AUTOINCREMENT,
  genre_name         VARCHAR(256) NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS sub_genre (
  subgenre_no        INTEGER PRIMARY KEY AUTOINCREMENT,
  subgenre_name      VARCHAR(256) NOT NULL DEFAULT '',
  genre_no           INTEGER      NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS sub_genre_genre ON sub_genre (genre_no);

-- The imported programme guide; emptied and filled by the EPG import.
CREATE TABLE IF NOT EXISTS program_information (
  id                 INTEGER PRIMARY KEY AUTOINCREMENT,
  program_id1        BIGINT   NOT NULL DEFAULT 0,
  program_id2        BIGINT   NOT NULL DEFAULT 0,
  scramble_flag      INTEGER  NOT NULL DEFAULT 0,
  extension_flag     INTEGER  NOT NULL DEFAULT 0,
  ruvur_channel_code INTEGER  NOT NULL DEFAULT 0,
  start_date         TEXT,                              -- date-time
  end_date           TEXT,                              -- date-time
  edit_date          TEXT,                              -- date-time
  synopsis_short     VARCHAR(1024),
  synopsis_long      VARCHAR(1024),
  genre_no           INTEGER  NOT NULL DEFAULT 0,
  subgenre_no        INTEGER  NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS program_information_station ON program_information (ruvur_channel_code, start_date);
