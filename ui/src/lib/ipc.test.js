import { beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../testing/deferred.js';

vi.mock('../api/host.js', () => ({ invoke: vi.fn(), listen: vi.fn() }));

const host = await import('../api/host.js');
const { invokeCommand, subscribeEvent } = await import('./ipc.js');

beforeEach(() => {
  host.invoke.mockReset();
  host.listen.mockReset();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('invokeCommand', () => {
  it('sends the command with an empty argument object by default and returns its answer', async () => {
    host.invoke.mockResolvedValue({ total_bytes: 1 });
    await expect(invokeCommand('get_disk_info')).resolves.toEqual({ total_bytes: 1 });
    expect(host.invoke).toHaveBeenCalledWith('get_disk_info', {});
    host.invoke.mockResolvedValue(null);
    await expect(invokeCommand('cancel_scan', { a: 1 })).resolves.toBeNull();
    expect(host.invoke).toHaveBeenLastCalledWith('cancel_scan', { a: 1 });
  });

  it.each([
    ['an error with a message', new Error('磁盘不存在'), '磁盘不存在'],
    ['an object with a message', { message: '参数错误' }, '参数错误'],
    ['the core text', 'Command foo not found', 'Command foo not found'],
    ['a number', 5, '5'],
    ['an empty text', '', "IPC 调用 'start_scan' 失败"],
    ['nothing', undefined, "IPC 调用 'start_scan' 失败"],
    ['null', null, "IPC 调用 'start_scan' 失败"],
    ['an object without a message', { code: 3 }, "IPC 调用 'start_scan' 失败"],
    ['an error without a message', new Error(''), "IPC 调用 'start_scan' 失败"],
  ])('rejects with the message of %s', async (_name, reason, text) => {
    host.invoke.mockReturnValue(Promise.reject(reason));
    const err = await invokeCommand('start_scan', {}).catch((e) => e);
    expect(err).toBeInstanceOf(Error);
    expect(err.message).toBe(text);
    expect(console.error).toHaveBeenCalledWith('[IPC] start_scan 调用失败:', reason);
  });
});

describe('subscribeEvent', () => {
  it('hands the payload to the handler and releases the listener once', async () => {
    const unlisten = vi.fn();
    let shellHandler;
    host.listen.mockImplementation((_event, h) => {
      shellHandler = h;
      return Promise.resolve(unlisten);
    });
    const handler = vi.fn();
    const unsubscribe = subscribeEvent('scan_progress', handler);
    expect(host.listen).toHaveBeenCalledWith('scan_progress', expect.any(Function));
    await Promise.resolve();
    shellHandler({ event: 'scan_progress', payload: { found_bytes: 3 } });
    expect(handler).toHaveBeenCalledWith({ found_bytes: 3 });
    unsubscribe();
    unsubscribe();
    expect(unlisten).toHaveBeenCalledTimes(1);
    shellHandler({ event: 'scan_progress', payload: { found_bytes: 4 } });
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it('releases the listener when unsubscribed before its registration completed', async () => {
    const reg = deferred();
    let shellHandler;
    host.listen.mockImplementation((_event, h) => {
      shellHandler = h;
      return reg.promise;
    });
    const handler = vi.fn();
    const unsubscribe = subscribeEvent('deep_system_supplement', handler);
    unsubscribe();
    shellHandler({ event: 'deep_system_supplement', payload: {} });
    expect(handler).not.toHaveBeenCalled();
    const unlisten = vi.fn();
    reg.resolve(unlisten);
    await reg.promise;
    await Promise.resolve();
    expect(unlisten).toHaveBeenCalledTimes(1);
  });

  it('reports a failed registration to onError or the console', async () => {
    host.listen.mockReturnValue(Promise.reject(new Error('denied')));
    const onError = vi.fn();
    subscribeEvent('velmora://window-resized', () => {}, onError);
    await new Promise((r) => setTimeout(r, 0));
    expect(onError).toHaveBeenCalledWith(new Error('denied'));
    const unsubscribe = subscribeEvent('x', () => {});
    await new Promise((r) => setTimeout(r, 0));
    expect(console.error).toHaveBeenCalled();
    expect(() => unsubscribe()).not.toThrow();
  });
});
