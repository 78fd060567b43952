// How long the cleaning view waits for a sign of life from the core.
export const WATCHDOG_CHECK_MS = 15000;
export const WATCHDOG_SILENCE_MS = 300000;

export const WATCHDOG_TOAST = '清理响应超时，请重试';
export const WATCHDOG_ERROR = '清理长时间无响应，已中止等待。请重试；若反复出现请反馈。';
