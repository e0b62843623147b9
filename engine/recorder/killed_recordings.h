// Recordings whose program died while they ran (killed, a crash, a power cut): their files
// hold what was written up to that moment, but their rows still say 0 bytes and no length.
#pragma once

// For every content still marked as recording by this process's device (or by none):
// each file row takes the size of its file, and the content takes the summed length of
// its files as a reader finds it. Run at start-up, before the stale marks are cleared
// (CContentService::ResetStaleRecordingFlags), which leaves these values alone. Answers
// how many contents were brought up to date.
int RecoverKilledRecordings();
