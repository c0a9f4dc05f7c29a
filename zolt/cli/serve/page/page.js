// The page of "zolt serve": each storage object's client and storage windows
// drawn from the host's data views, kept live by the server's event stream;
// what a person does in them goes back as the host's window commands.
'use strict';

(() => {
  const token = new URLSearchParams(location.search).get('token') || '';
  const $ = (id) => document.getElementById(id);
  const MAX_CONSOLE_LINES = 1000;
  const STYLE_BOLD = 1;
  const STYLE_ITALIC = 2;
  const COMPONENT_CHECKBOX = 1;
  const COMPONENT_TEXTEDITOR = 2;
  const COMPONENT_MENU = 5;

  // Window views by "PATH\nKIND": their elements and the drawing they show.
  const views = new Map();
  // The cell being typed into: {key, row, column, input}; the state leaves it alone.
  let editing = null;

  const rgba = (c) => `rgba(${Math.round(c[0] * 255)}, ${Math.round(c[1] * 255)}, ` +
    `${Math.round(c[2] * 255)}, ${c[3]})`;

  function el(tag, props, ...children) {
    const e = document.createElement(tag);
    Object.assign(e, props || {});
    for (const c of children) e.append(c);
    return e;
  }

  function showError(text) {
    $('script-error').textContent = text || '';
  }

  async function act(request) {
    let res;
    try {
      res = await fetch('api/action', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Zolt-Token': token },
        body: JSON.stringify(request),
      });
    } catch (e) {
      showError('the server cannot be reached');
      return false;
    }
    let body = {};
    try { body = await res.json(); } catch (e) { /* an empty reply */ }
    if (!res.ok) {
      showError(res.status === 409 ? 'the window changed meanwhile: nothing was done, try again'
        : (body.error || res.statusText));
      return false;
    }
    showError('');
    return true;
  }

  // ---- the console ----------------------------------------------------------
  function addLines(news) {
    const box = $('console');
    const atEnd = box.scrollTop + box.clientHeight >= box.scrollHeight - 4;
    const frag = document.createDocumentFragment();
    if (news.skipped > 0) {
      frag.append(el('div', { className: 'skipped',
        textContent: `(${news.skipped} line${news.skipped === 1 ? '' : 's'} not shown)` }));
    }
    for (const line of news.lines) {
      let kind = line.kind;
      if (kind === 'event' && /(^|: )error: /.test(line.text)) kind = 'error';
      frag.append(el('div', { className: kind, textContent: line.text }));
    }
    box.append(frag);
    while (box.childElementCount > MAX_CONSOLE_LINES) box.firstElementChild.remove();
    if (atEnd) box.scrollTop = box.scrollHeight;
  }

  // ---- the windows ------------------------------------------------------------
  function windowRequest(view, verb, extra) {
    return Object.assign({ op: 'window', path: view.path, kind: view.kind, verb }, extra);
  }

  function rowRequest(view, verb, row, column, extra) {
    return windowRequest(view, verb, Object.assign({
      row, column, rows: view.drawing.rows_version }, extra));
  }

  function openEditor(view, td, row, column, text) {
    if (editing) closeEditor();
    const input = el('input', { className: 'editor', value: text, spellcheck: false });
    td.textContent = '';
    td.append(input);
    editing = { key: view.key, row, column, input, td };
    input.focus();
    input.select();
    input.addEventListener('keydown', async (ev) => {
      // The cell under the editor opens one on Enter too.
      ev.stopPropagation();
      if (ev.key === 'Escape') {
        closeEditor();
      } else if (ev.key === 'Enter') {
        ev.preventDefault();
        const typed = input.value;
        closeEditor();
        await act(rowRequest(view, 'edit', row, column, { text: typed }));
      }
    });
    input.addEventListener('blur', () => { if (editing && editing.input === input) closeEditor(); });
  }

  function closeEditor() {
    const e = editing;
    editing = null;
    if (!e) return;
    const view = views.get(e.key);
    if (view && view.drawing) drawCells(view, true);
  }

  function drawCell(view, td, cell, column, row) {
    td.className = '';
    td.textContent = '';
    td.style.background = rgba(cell.colour);
    td.style.fontWeight = cell.style & STYLE_BOLD ? 'bold' : '';
    td.style.fontStyle = cell.style & STYLE_ITALIC ? 'italic' : '';
    td.style.paddingLeft = `${(cell.component === COMPONENT_CHECKBOX ? 3 : 5) + cell.indent_pixels}px`;
    td.dataset.style = cell.style;
    td.dataset.coloured = cell.coloured ? '1' : '0';
    td.title = cell.text;
    if (cell.component === COMPONENT_CHECKBOX) {
      const box = el('input', { type: 'checkbox', checked: cell.text === '[x]' });
      box.addEventListener('click', (ev) => {
        ev.preventDefault();
        act(rowRequest(view, 'tick', row, column.name));
      });
      td.append(box);
    } else if (cell.component === COMPONENT_MENU) {
      const menu = el('select');
      if (cell.chosen < 0) menu.append(el('option', { textContent: '', selected: true, disabled: true }));
      cell.menu.forEach((entry, i) => {
        menu.append(el('option', { textContent: entry.label, value: String(i + 1),
          disabled: !entry.enabled, selected: i === cell.chosen }));
      });
      menu.addEventListener('change', () => {
        act(rowRequest(view, 'choose', row, column.name, { entry: Number(menu.value) }));
      });
      td.append(menu);
    } else {
      td.textContent = cell.text;
      if (cell.component === COMPONENT_TEXTEDITOR) {
        td.classList.add('editable');
        td.tabIndex = 0;
        const edit = () => openEditor(view, td, row, column.name, cell.text);
        td.ondblclick = edit;
        td.onkeydown = (ev) => { if (ev.key === 'Enter' || ev.key === 'F2') { ev.preventDefault(); edit(); } };
      } else {
        td.tabIndex = -1;
        td.ondblclick = null;
        td.onkeydown = null;
      }
    }
  }

  // Redraws the cells that changed since the view last drew them (all of them
  // when `all`), leaving the cell being typed into alone.
  function drawCells(view, all) {
    const d = view.drawing;
    const before = all ? null : view.shown;
    d.rows.forEach((r, i) => {
      const tr = view.body.rows[i];
      r.cells.forEach((cell, j) => {
        const same = before && JSON.stringify(before.rows[i].cells[j]) === JSON.stringify(cell);
        const isEditor = editing && editing.key === view.key && editing.row === i + 1 &&
          editing.column === d.columns[j].name;
        if (!same && !isEditor) drawCell(view, tr.cells[j], cell, d.columns[j], i + 1);
      });
    });
    view.shown = d;
  }

  function drawGrid(view) {
    const d = view.drawing;
    const table = el('table', { className: 'grid' });
    const cols = el('colgroup');
    let width = 0;
    for (const c of d.columns) {
      cols.append(el('col', { style: `width: ${c.width}px` }));
      width += c.width;
    }
    table.style.width = `${width}px`;
    table.append(cols);
    const head = el('tr');
    for (const c of d.columns) {
      const th = el('th', { textContent: c.label, title: c.clue_title ? `${c.clue_title}: ${c.clue_text}` : '' });
      th.dataset.column = c.name;
      th.dataset.sorted = String(c.sorted);
      th.style.background = rgba(d.header_background);
      th.style.color = rgba(d.header_text);
      th.style.borderBottomColor = rgba(d.header_line);
      if (c.sortable) {
        th.classList.add('sortable');
        th.addEventListener('click', () => act(windowRequest(view, 'sort', { column: c.name })));
      }
      head.append(th);
    }
    table.append(el('thead', {}, head));
    const body = el('tbody');
    d.rows.forEach((r, i) => {
      const tr = el('tr');
      tr.dataset.row = String(i + 1);
      tr.style.height = `${d.row_height}px`;
      r.cells.forEach((cell, j) => {
        const td = el('td');
        td.dataset.row = String(i + 1);
        td.dataset.column = d.columns[j].name;
        tr.append(td);
      });
      body.append(tr);
    });
    table.append(body);
    view.body = body;
    view.scroll.replaceChildren(table);
    drawCells(view, true);
  }

  // The rows and columns a drawing shows, whose change means a new grid.
  const shape = (d) => JSON.stringify([d.columns, d.rows.length, d.row_height, d.header_text,
    d.header_background, d.header_line]);

  function makeView(key, path, kind) {
    const view = { key, path, kind, drawing: null, shown: null, shape: null };
    view.root = el('div', { className: 'window' });
    view.root.dataset.kind = kind;
    view.title = el('span', { className: 'wtitle' });
    view.search = el('input', { type: 'search', placeholder: 'search', spellcheck: false });
    view.search.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter') act(windowRequest(view, 'search', { text: view.search.value }));
    });
    view.search.addEventListener('search', () => {
      act(windowRequest(view, 'search', { text: view.search.value }));
    });
    view.button = el('button', { type: 'button' });
    view.button.addEventListener('click', () => {
      act(view.open ? windowRequest(view, 'close') : { op: 'open', path, kind });
    });
    view.bar = el('div', { className: 'bar' }, view.title, view.search, view.button);
    view.scroll = el('div', { className: 'scroll' });
    view.root.append(view.bar, view.scroll);
    return view;
  }

  function drawWindow(view, w) {
    view.open = w.open;
    view.root.dataset.open = w.open ? '1' : '0';
    view.root.classList.toggle('closed', !w.open);
    view.search.hidden = !w.open;
    if (!w.open) {
      if (editing && editing.key === view.key) editing = null;
      view.title.textContent = `${view.kind} window (closed)`;
      view.button.textContent = 'Open';
      view.button.title = `open the ${view.kind} window`;
      view.scroll.replaceChildren();
      view.drawing = view.shown = view.shape = null;
      return;
    }
    view.title.textContent = w.title;
    view.button.textContent = '×';
    view.button.title = 'close the window';
    view.drawing = w;
    const s = shape(w);
    if (s !== view.shape) {
      if (editing && editing.key === view.key) editing = null;
      view.shape = s;
      drawGrid(view);
    } else {
      drawCells(view, false);
    }
  }

  function drawState(state) {
    $('title').textContent = state.open ? `zolt serve: ${state.title}` : 'zolt serve: the patch is closed';
    const main = $('objects');
    const seen = new Set();
    const sections = [];
    for (const o of state.objects) {
      let section = main.querySelector(`section[data-path="${CSS.escape(o.path)}"]`);
      if (!section) {
        section = el('section', { className: 'object' },
          el('h2', { textContent: o.path }), el('div', { className: 'windows' }));
        section.dataset.path = o.path;
      }
      const holder = section.querySelector('.windows');
      for (const w of o.windows) {
        const key = `${o.path}\n${w.kind}`;
        seen.add(key);
        let view = views.get(key);
        if (!view) {
          view = makeView(key, o.path, w.kind);
          views.set(key, view);
        }
        if (view.root.parentNode !== holder) holder.append(view.root);
        drawWindow(view, w);
      }
      sections.push(section);
    }
    for (const [key, view] of views) {
      if (!seen.has(key)) {
        view.root.remove();
        views.delete(key);
      }
    }
    if (sections.length === 0) {
      main.replaceChildren(el('p', { className: 'empty',
        textContent: state.open ? 'The patch has no storage object.' : 'The patch is closed.' }));
    } else if (sections.length !== main.children.length ||
               sections.some((s, i) => main.children[i] !== s)) {
      // Only when they moved: taking a section out would take the focus from its fields.
      main.replaceChildren(...sections);
    }
  }

  // ---- the script line ----------------------------------------------------------
  const history = [];
  let historyAt = 0;
  $('script-form').addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const input = $('script');
    const text = input.value;
    if (text.trim() === '') return;
    history.push(text);
    historyAt = history.length;
    input.value = '';
    if (!(await act({ op: 'line', text }))) input.value = text;
  });
  $('script').addEventListener('keydown', (ev) => {
    if (ev.key !== 'ArrowUp' && ev.key !== 'ArrowDown') return;
    ev.preventDefault();
    historyAt = Math.max(0, Math.min(history.length, historyAt + (ev.key === 'ArrowUp' ? -1 : 1)));
    ev.target.value = history[historyAt] || '';
  });

  // ---- the event stream ------------------------------------------------------------
  function connect() {
    const status = $('status');
    const events = new EventSource(`api/events?token=${encodeURIComponent(token)}`);
    events.addEventListener('open', () => {
      status.textContent = 'live';
      status.className = 'status live';
    });
    events.addEventListener('error', () => {
      status.textContent = events.readyState === EventSource.CLOSED ? 'disconnected' : 'reconnecting…';
      status.className = 'status down';
    });
    events.addEventListener('state', (ev) => drawState(JSON.parse(ev.data)));
    events.addEventListener('lines', (ev) => addLines(JSON.parse(ev.data)));
  }
  connect();
})();
