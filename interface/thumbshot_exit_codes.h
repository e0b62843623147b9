// The thumbnail grabber's exit codes, which its callers (the video list's worker) read to tell the
// outcomes of a run apart.
#pragma once

namespace thumbshot {

// The picture was written.
inline constexpr int kExitPicture = 0;
// No picture was written: the video gave no frame, or the picture could not be saved.
inline constexpr int kExitNoPicture = 1;
// Another grabber was writing this picture path; this one wrote nothing. The other one
// ends within its own watchdog's time, after which a new run may be tried.
inline constexpr int kExitBusy = 2;
// The command line did not parse (seen by the parent as 255).
inline constexpr int kExitBadCommandLine = -1;

}  // namespace thumbshot
