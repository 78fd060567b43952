
// End-to-end test host only: appended to the page's script by make_e2e_page.py, never shipped.
// Answers the test's questions about what the page shows: for each query (a CSS selector, and
// optionally a text the element must contain and the tooltip of the element or of an ancestor)
// the rectangles, texts and states of the visible matching elements. Clicks stay real pointer
// events made by the test.
(async () => {
  const host = window.__VELMORA__;
  if (!host) return;
  const describe = (el) => {
    const r = el.getBoundingClientRect();
    const tip = el.closest('[title]');
    return {
      x: r.x,
      y: r.y,
      w: r.width,
      h: r.height,
      text: (el.textContent || '').trim(),
      title: tip ? tip.getAttribute('title') : null,
      disabled: !!el.disabled,
      checked: !!el.checked,
      indeterminate: !!el.indeterminate,
    };
  };
  for (;;) {
    let query;
    try {
      query = await host.invoke('e2e_next_query', {});
    } catch (e) {
      return;
    }
    const frame = document.querySelector('.view-frame');
    const answer = {
      id: query.id,
      view: frame ? frame.getAttribute('data-view') : null,
      // Not leaving, and nothing moving (view switch, rows sliding in), so rectangles hold still.
      settled:
        !!frame &&
        !frame.classList.contains('view-exit') &&
        (typeof document.getAnimations !== 'function' ||
          document.getAnimations().every((a) => a.playState !== 'running')),
      found: [],
    };
    try {
      for (const el of document.querySelectorAll(query.selector)) {
        const d = describe(el);
        if (d.w <= 0 || d.h <= 0) continue;
        if (query.text && !d.text.includes(query.text)) continue;
        if (query.title && d.title !== query.title) continue;
        answer.found.push(d);
      }
    } catch (e) {
      answer.error = String(e);
    }
    try {
      await host.invoke('e2e_answer', { answer });
    } catch (e) {
      return;
    }
  }
})();
