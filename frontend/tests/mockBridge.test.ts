import { expect, it } from 'vitest';
import { deferred, installMockBridge, settle } from './mockBridge';

// settle() is where tests check that nothing more happens, so it must not
// return while an answer the test did not hold back is still on its way.
it('settle waits for an answer that comes late, and not for one the test holds back', async () => {
  const held = deferred<string>();
  installMockBridge({
    Late: () => new Promise((r) => setTimeout(() => r('late'), 30)),
    Held: () => held.promise,
  });
  const seen: string[] = [];
  void window.launcher!.call('Late', []).then((v) => seen.push(String(v)));
  void window.launcher!.call('Held', []).then((v) => seen.push(String(v)));
  await settle();
  expect(seen).toEqual(['late']);
});
