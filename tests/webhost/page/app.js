// Records what the bridge delivers so the tests can read it back.
window.seen = { events: [], violations: [], errors: [] };
document.addEventListener('securitypolicyviolation', (e) => window.seen.violations.push(e.violatedDirective));
if (window.mvHost) {
  window.stopListening = window.mvHost.listen('test-event', (payload, name) => window.seen.events.push({ name, payload }));
}
window.imageState = (id) => new Promise((resolve) => {
  const img = document.getElementById(id);
  const done = () => resolve(img.complete && img.naturalWidth > 0 ? 'loaded' : 'failed');
  if (img.complete) done(); else { img.addEventListener('load', done); img.addEventListener('error', done); }
});
