// What the settings pages share.

function $(id) { return document.getElementById(id); }

// The viewer answers its defaults and its tuner through the settings host; the dialog the TV
// engine library opens has no host (E_POINTER), and the page goes on with the fallback.
async function withoutHost(answer, fallback) {
  try {
    return await answer;
  } catch (e) {
    if ((e.hr >>> 0) === 0x80004003) return fallback;
    throw e;
  }
}
