// The on-screen display page. The viewer calls pelorinOsd.call([name, args...]) with one
// of the functions of the table at the end; the page answers through window.external
// (SetChannel, PlayVideo, SwitchOSDOption) and reports its mode. Every text the viewer
// sends is put in as text, never as markup.
(function () {
  'use strict';

  var MODE_NONE = 0, MODE_PROGRAM = 10, MODE_OPTION = 20, MODE_VIDEOS = 30, MODE_VIDEO_OPTIONS = 31;

  function $(id) { return document.getElementById(id); }
  function setText(el, text) { el.textContent = text === undefined || text === null ? '' : String(text); }
  function show(el, on) { el.classList.toggle('hidden', !on); }

  var query = new URLSearchParams(location.search);
  var plus = parseInt(query.get('plus') || '0', 10);
  if (!(plus >= 1)) plus = 0;

  var mode = MODE_NONE;
  function setMode(m) {
    mode = m;
    if (typeof window.pelorinReportMode === 'function') window.pelorinReportMode(m);
  }

  // ---- timed panels (3 s) ----
  var timers = {};
  function flash(id, ms) {
    var el = $(id);
    show(el, true);
    clearTimeout(timers[id]);
    if (ms > 0) timers[id] = setTimeout(function () { show(el, false); }, ms);
  }

  // ---- font size follows the width ----
  function fitFont() {
    var w = document.body.clientWidth;
    var px = w <= 300 ? 11 : w <= 500 ? 14 : w <= 700 ? 19 : w <= 900 ? 27 : 35;
    document.body.style.fontSize = px + 'px';
  }
  window.addEventListener('resize', fitFont);

  // ---- title, operation, position, recording, volume ----
  var marked = -1;
  function showTvTitle(text, index) {
    setText($('title'), text);
    flash('title', 3000);
    if (index >= 0) { marked = index; markProgramRow(); }
  }

  var OPS = ['コマ送り', '一時停止', '停止', '前へ', '巻き戻し', '再生', '１．５', '早送り', '次へ', 'スキップ'];
  var ICONS = ['▮▶', '▮▮', '■', '▮◀◀', '◀◀', '▶', '▶', '▶▶', '▶▶▮', '▶▶▮'];
  function showTvOperate(op, level) {
    if (!(op >= 0 && op < OPS.length)) return;
    var word = OPS[op];
    if (op === 4 || op === 7) word += String((level | 0) + 1);
    setText($('opIcon'), ICONS[op]);
    setText($('opWord'), word);
    flash('operate', 3000);
    if ((op === 2 || op === 5) && mode === MODE_OPTION) closeOption();
  }

  function setPlayPosition(text, percent) {
    setText($('posText'), text);
    var p = Math.max(0, Math.min(90, percent | 0));
    $('posFill').style.width = p + '%';
  }

  function setRecPosition(time, minutes) {
    if (minutes === -1) { setText($('recLine'), '録画停止'); return; }
    var line = '録画 ' + time;
    if (minutes > 0) line += ' / ' + minutes + '分';
    setText($('recLine'), line);
  }

  function showRec(how) {
    if (how === 0) { clearTimeout(timers.rec); show($('rec'), false); return; }
    flash('rec', how === -1 ? 0 : 3000);
  }

  function setVolume(muted, level) {
    level = Math.max(0, Math.min(25, level | 0));
    show($('volMute'), !!muted);
    setText($('volSteps'), '|'.repeat(level) + '·'.repeat(25 - level));
    setText($('volNumber'), level);
    flash('volume', 3000);
  }

  // ---- programme menu ----
  var programs = [];  // index -> {input, channel, label, title}
  var programCursor = 0;
  function setProgram(index, input, channel, label, title) {
    if (!(index >= 0 && index < 99)) return;
    programs[index] = { input: input, channel: channel, label: String(label), title: String(title) };
    renderPrograms();
  }
  function renderPrograms() {
    var list = $('programRows');
    list.textContent = '';
    for (var i = 0; i < programs.length; i++) {
      var p = programs[i];
      if (!p) continue;
      var li = document.createElement('li');
      li.dataset.index = i;
      var label = document.createElement('span');
      label.className = 'label';
      setText(label, p.label);
      var title = document.createElement('span');
      setText(title, ' ' + p.title);
      li.appendChild(label);
      li.appendChild(title);
      list.appendChild(li);
    }
    markProgramRow();
  }
  function markProgramRow() {
    var rows = $('programRows').children;
    for (var i = 0; i < rows.length; i++) {
      var idx = +rows[i].dataset.index;
      rows[i].classList.toggle('marked', idx === marked);
      rows[i].classList.toggle('current', idx === programCursor);
    }
  }
  function closeAllMenus() {
    $('program').classList.add('closed');
    $('option').classList.add('closed');
    $('videos').classList.add('closed');
    show($('videoOptions'), false);
  }
  function showProgram(index) {
    if (mode === MODE_PROGRAM || index === -1) {
      $('program').classList.add('closed');
      if (mode === MODE_PROGRAM) setMode(MODE_NONE);
      return;
    }
    closeAllMenus();
    marked = index;
    programCursor = index >= 0 ? index : 0;
    markProgramRow();
    $('program').classList.remove('closed');
    setMode(MODE_PROGRAM);
  }

  // ---- option menu ----
  var ROWS = [
    { name: '画質設定', items: ['設定１', '設定２'] },
    { name: '画面', items: ['ノーマル', 'ワイド'] },
    { name: 'OSD表示', items: ['常にON', 'OFF'] },
    { name: '録画画質', items: ['高画質', '標準', '長時間', 'DVD', 'ユーザ設定１', 'ユーザ設定２', 'ユーザ設定３'] },
    { name: '録画時間', items: ['OFF', '番組終了まで', '30分', '60分', '90分', '120分', '150分'] },
    { name: 'PinP', items: ['ON', 'OFF'] },
    { name: 'アニメーション', items: ['ON', 'OFF'] }
  ];
  if (!plus) {
    ROWS[4].items = ['OFF', '30分', '60分', '90分', '120分', '150分'];
  }
  var optionValues = [];  // shown item positions per row, -1 greyed
  var optionCursor = 0;
  function rowShown(r) { return plus || r !== 5; }
  // The item index the viewer knows for a shown position of a row, and back.
  function sentIndex(row, pos) { return (!plus && row === 4 && pos >= 1) ? pos + 1 : pos; }
  function shownPos(row, index) {
    if (!plus && row === 4) { if (index === 1) return -1; return index > 1 ? index - 1 : index; }
    return index;
  }
  function renderOptions() {
    var table = $('optionRows');
    table.textContent = '';
    for (var r = 0; r < ROWS.length; r++) {
      if (!rowShown(r)) continue;
      var tr = document.createElement('tr');
      tr.dataset.row = r;
      if (optionValues[r] === -1) tr.classList.add('greyed');
      if (r === optionCursor) tr.classList.add('current');
      var th = document.createElement('td');
      setText(th, ROWS[r].name);
      tr.appendChild(th);
      var td = document.createElement('td');
      td.className = 'item chosen';
      var pos = optionValues[r];
      setText(td, pos >= 0 && pos < ROWS[r].items.length ? ROWS[r].items[pos] : '―');
      tr.appendChild(td);
      table.appendChild(tr);
    }
  }
  function closeOption() {
    $('option').classList.add('closed');
    setMode(MODE_NONE);
  }
  function showOption(visual, wide, osdShow, quality, duration, pip, anime) {
    if (mode === MODE_VIDEOS || mode === MODE_VIDEO_OPTIONS) { toggleVideoOptions(); return; }
    if (mode === MODE_OPTION) { closeOption(); return; }
    closeAllMenus();
    var given = [visual, wide, osdShow, quality, duration, pip, anime];
    for (var r = 0; r < ROWS.length; r++) {
      var v = given[r] | 0;
      optionValues[r] = v < 0 ? -1 : shownPos(r, v);
      if (optionValues[r] >= ROWS[r].items.length) optionValues[r] = ROWS[r].items.length - 1;
    }
    optionCursor = 0;
    while (optionCursor < ROWS.length && (!rowShown(optionCursor) || optionValues[optionCursor] === -1)) optionCursor++;
    renderOptions();
    $('option').classList.remove('closed');
    setMode(MODE_OPTION);
  }
  function moveOptionCursor(step) {
    var r = optionCursor;
    for (var n = 0; n < ROWS.length; n++) {
      r = (r + step + ROWS.length) % ROWS.length;
      if (rowShown(r) && optionValues[r] !== -1) { optionCursor = r; break; }
    }
    renderOptions();
  }
  function changeOption(step) {
    var r = optionCursor;
    if (!(r >= 0 && r < ROWS.length) || optionValues[r] === -1) return;
    var count = ROWS[r].items.length;
    var pos = ((optionValues[r] < 0 ? 0 : optionValues[r]) + step + count) % count;
    optionValues[r] = pos;
    renderOptions();
    if (r === 6) enableAnimation(pos === 0 ? 1 : 0);
    if (window.external && window.external.SwitchOSDOption) window.external.SwitchOSDOption(r, sentIndex(r, pos));
  }

  // ---- video list ----
  var WEEKDAYS = ['日', '月', '火', '水', '木', '金', '土'];
  var videos = [], genres = ['すべて表示'], genreIndex = 0, videoCursor = 0, played = {};
  var videoOptions = { sort: 0, preview: 0, background: 0 };
  var VIDEO_OPTION_ROWS = [
    { name: '並び順', key: 'sort', row: 7, items: ['日付', 'タイトル', '未視聴', 'チャンネル'] },
    { name: 'プレビュー', key: 'preview', row: 8, items: ['OFF', 'ON'] },
    { name: '背景', key: 'background', row: 9, items: ['映像', 'なし'] }
  ];
  var videoOptionCursor = 0;

  function pad2(n) { return (n < 10 ? '0' : '') + n; }
  function dateLabel(text) {
    var m = /^(\d+)\/(\d+)\/(\d+) (\d+):(\d+)/.exec(String(text));
    if (!m) return String(text);
    var d = new Date(+m[1], +m[2] - 1, +m[3]);
    return (+m[2]) + '/' + (+m[3]) + '（' + WEEKDAYS[d.getDay()] + '）' + (+m[4]) + ':' + m[5];
  }
  function durationLabel(seconds) {
    var minutes = Math.ceil(Math.max(0, seconds) / 60);
    var h = Math.floor(minutes / 60), m = minutes % 60;
    return '（' + (h > 0 ? h + '時間' : '') + m + '分）';
  }
  function addGenre(name) { genres.push(String(name)); renderGenres(); }
  function addVideo(id, title, genre, created, channel, station, thumb, format, status, seconds, plays) {
    var v = { id: id, title: String(title), genre: String(genre), created: String(created), channel: channel,
              station: String(station), thumb: String(thumb), format: String(format), status: status | 0,
              seconds: seconds, plays: plays | 0 };
    if ((v.status & 2) && v.format !== 'MPEG2') return;
    videos.push(v);
    renderVideos();
  }
  function resetVideo() {
    videos = []; genres = ['すべて表示']; genreIndex = 0; videoCursor = 0;
    renderGenres(); renderVideos();
  }
  function sortVideo(order) {
    videoOptions.sort = order | 0;
    var by = [
      function (a, b) { return a.created < b.created ? 1 : a.created > b.created ? -1 : 0; },
      function (a, b) { return a.title.localeCompare(b.title, 'ja'); },
      function (a, b) { return (a.plays === 0 ? 0 : 1) - (b.plays === 0 ? 0 : 1); },
      function (a, b) { return a.channel - b.channel; }
    ][videoOptions.sort] || function () { return 0; };
    videos.sort(by);
    videoCursor = 0;
    renderVideos();
  }
  function shownVideos() {
    if (genreIndex === 0) return videos;
    var g = genres[genreIndex];
    return videos.filter(function (v) { return v.genre === g; });
  }
  function renderGenres() {
    setText($('genres'), '◀ ' + genres[genreIndex] + ' ▶');
  }
  function renderVideos() {
    var list = $('videoRows');
    list.textContent = '';
    var shown = shownVideos();
    for (var i = 0; i < shown.length; i++) {
      var v = shown[i];
      var li = document.createElement('li');
      if (v.status & 2) li.classList.add('recording');
      else if (v.plays === 0 && !played[v.id]) li.classList.add('unplayed');
      if (i === videoCursor) li.classList.add('current');
      setText(li, ((v.status & 2) ? '● ' : '') + v.title);
      list.appendChild(li);
    }
    renderInfo();
  }
  function renderInfo() {
    var v = shownVideos()[videoCursor];
    setText($('infoDate'), v ? dateLabel(v.created) : '');
    setText($('infoDuration'), v ? durationLabel(v.seconds) : '');
    setText($('infoChannel'), v ? v.channel + ' ' + v.station : '');
    setText($('infoFormat'), v ? v.format : '');
    var img = $('preview');
    show(img, !!videoOptions.preview);
    if (v && videoOptions.preview) {
      img.name = String(v.id);
      img.src = v.thumb ? fileUrl(v.thumb) : 'noimg.gif';
    }
  }
  function fileUrl(path) {
    var p = String(path).replace(/^file:\/\//, '');
    return 'pelorin-picture:' + p.split('/').map(encodeURIComponent).join('/');
  }
  $('preview').addEventListener('error', function () {
    var img = $('preview');
    var id = parseInt(img.name, 10);
    if (!/noimg\.gif$/.test(img.src)) img.src = 'noimg.gif';
    if (id > 0 && typeof window.pelorinPreviewMissing === 'function') window.pelorinPreviewMissing(id);
  });
  function reloadPreviewImg(id) {
    var v = shownVideos()[videoCursor];
    if (!v || v.id !== id) return;
    $('preview').src = fileUrl(v.thumb) + '?' + Date.now();
  }
  function onPlaying(id) { played[id] = true; renderVideos(); }
  function showVideo(how) {
    var box = $('videos');
    if (how === -1) {
      box.classList.add('closed');
      show($('videoOptions'), false);
      if (mode === MODE_VIDEOS || mode === MODE_VIDEO_OPTIONS) setMode(MODE_NONE);
      return;
    }
    closeAllMenus();
    box.classList.toggle('opaque', how === 1);
    videoOptions.background = how === 1 ? 1 : 0;
    renderGenres(); renderVideos();
    box.classList.remove('closed');
    setMode(MODE_VIDEOS);
  }
  function renderVideoOptions() {
    var table = $('videoOptions');
    table.textContent = '';
    for (var r = 0; r < VIDEO_OPTION_ROWS.length; r++) {
      var row = VIDEO_OPTION_ROWS[r];
      var tr = document.createElement('tr');
      if (r === videoOptionCursor) tr.classList.add('current');
      var th = document.createElement('td');
      setText(th, row.name);
      var td = document.createElement('td');
      td.className = 'item chosen';
      setText(td, row.items[videoOptions[row.key]]);
      tr.appendChild(th); tr.appendChild(td);
      table.appendChild(tr);
    }
  }
  function toggleVideoOptions() {
    var table = $('videoOptions');
    if (mode === MODE_VIDEO_OPTIONS) { show(table, false); setMode(MODE_VIDEOS); return; }
    videoOptionCursor = 0;
    renderVideoOptions();
    show(table, true);
    setMode(MODE_VIDEO_OPTIONS);
  }
  function changeVideoOption(step) {
    var row = VIDEO_OPTION_ROWS[videoOptionCursor];
    var n = row.items.length;
    videoOptions[row.key] = (videoOptions[row.key] + step + n) % n;
    renderVideoOptions();
    if (row.key === 'sort') sortVideo(videoOptions.sort);
    else if (row.key === 'preview') renderInfo();
    else {
      $('videos').classList.toggle('opaque', videoOptions.background === 1);
      if (window.external && window.external.SwitchOSDOption) window.external.SwitchOSDOption(9, videoOptions.background);
    }
  }

  // ---- keys ----
  function onArrowKey(key) {
    var up = key === 38, down = key === 40, left = key === 37, right = key === 39, enter = key === 13;
    if (mode === MODE_PROGRAM) {
      var rows = $('programRows').children;
      if (!rows.length) return;
      var at = 0;
      for (var i = 0; i < rows.length; i++) if (+rows[i].dataset.index === programCursor) at = i;
      if (up) at = (at - 1 + rows.length) % rows.length;
      if (down) at = (at + 1) % rows.length;
      programCursor = +rows[at].dataset.index;
      markProgramRow();
      if (enter) {
        var p = programs[programCursor];
        if (p && window.external && window.external.SetChannel) window.external.SetChannel(p.input, p.channel);
        showProgram(-1);
      }
    } else if (mode === MODE_OPTION) {
      if (up) moveOptionCursor(-1);
      if (down) moveOptionCursor(1);
      if (left) changeOption(-1);
      if (right) changeOption(1);
      if (enter) closeOption();
    } else if (mode === MODE_VIDEO_OPTIONS) {
      if (up) { videoOptionCursor = (videoOptionCursor + 2) % 3; renderVideoOptions(); }
      if (down) { videoOptionCursor = (videoOptionCursor + 1) % 3; renderVideoOptions(); }
      if (left) changeVideoOption(-1);
      if (right) changeVideoOption(1);
      if (enter) toggleVideoOptions();
    } else if (mode === MODE_VIDEOS) {
      var shown = shownVideos();
      if (left || right) {
        genreIndex = (genreIndex + (left ? -1 : 1) + genres.length) % genres.length;
        videoCursor = 0;
        renderGenres();
      }
      if (up && shown.length) videoCursor = (videoCursor - 1 + shown.length) % shown.length;
      if (down && shown.length) videoCursor = (videoCursor + 1) % shown.length;
      renderVideos();
      if (enter && shown[videoCursor] && window.external && window.external.PlayVideo)
        window.external.PlayVideo(shown[videoCursor].id, false);
    }
  }

  function enableAnimation(on) {
    var fast = !(on | 0);
    ['program', 'option', 'videos'].forEach(function (id) { $(id).classList.toggle('fast', fast); });
  }

  function hideFullscreenOSD() {
    closeAllMenus();
    setMode(MODE_NONE);
  }

  var CALLS = {
    showTvTitle: showTvTitle, showTvOperate: showTvOperate, setPlayPosition: setPlayPosition,
    setRecPosition: setRecPosition, showRec: showRec, setVolume: setVolume, setProgram: setProgram,
    showProgram: showProgram, showOption: showOption, onArrowKey: onArrowKey, enableAnimation: enableAnimation,
    hideFullscreenOSD: hideFullscreenOSD, onPlaying: onPlaying, addGenre: addGenre, addVideo: addVideo,
    resetVideo: resetVideo, sortVideo: sortVideo, showVideo: showVideo, reloadPreviewImg: reloadPreviewImg
  };

  // The one entry the viewer calls; the page's own errors stay here.
  window.pelorinOsd = Object.freeze({
    call: function (message) {
      if (!Array.isArray(message) || typeof message[0] !== 'string') return 1;
      var fn = Object.prototype.hasOwnProperty.call(CALLS, message[0]) ? CALLS[message[0]] : null;
      if (!fn) return 1;
      try { fn.apply(null, message.slice(1)); } catch (e) { return 1; }
      return 0;
    },
    mode: function () { return mode; }
  });

  fitFont();
  renderOptions();
  renderGenres();
})();
