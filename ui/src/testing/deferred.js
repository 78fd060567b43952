// A promise with its resolve and reject at hand, for a test that decides when
// an answer arrives.
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((ok, no) => {
    resolve = ok;
    reject = no;
  });
  return { promise, resolve, reject };
}
