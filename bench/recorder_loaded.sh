#!/usr/bin/env bash
# bench/recorder_loaded.sh [RUNS] [BURNERS]: recordings of the hardware encoders (M111,
# PX-TV432P, 1700TV, 1500TV, M775 in turn, 4 s each) made through the recorder tool while
# BURNERS processes (default: one per processor) keep every processor busy; prints how many
# of RUNS (default 20) ended on a whole picture (ffmpeg decodes each file without an error).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${PELORIN_BUILD_DIR:-$top/build}"
export PELORIN_LOADED_RUNS="${1:-20}"
export PELORIN_BURNERS="${2:-$(nproc)}"
export QT_QPA_PLATFORM=offscreen TZ=Asia/Tokyo
exec dbus-run-session -- "$top/scripts/test-root" "$build/engine/test_engine_model_presets_test" \
  --gtest_filter='RecorderTest.RecordingsUnderLoadEndOnAWholePicture'
