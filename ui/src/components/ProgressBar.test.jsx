import { describe, expect, it } from 'vitest';
import { render } from 'preact';
import { ProgressBar } from './ProgressBar.jsx';

function draw(props) {
  const root = document.createElement('div');
  render(<ProgressBar {...props} />, root);
  return root.querySelector('.progress-bar');
}

describe('ProgressBar', () => {
  it.each([
    [42.6, '43', '42.6%'],
    [-5, '0', '0%'],
    [180, '100', '100%'],
  ])('percent %s is announced as %s and filled to %s', (percent, now, width) => {
    const bar = draw({ percent });
    expect(bar.getAttribute('aria-valuenow')).toBe(now);
    expect(bar.getAttribute('aria-valuemin')).toBe('0');
    expect(bar.getAttribute('aria-valuemax')).toBe('100');
    expect(bar.querySelector('.progress-fill').style.width).toBe(width);
  });

  it('slides a stripe without a percent', () => {
    const bar = draw({});
    expect(bar.querySelector('.progress-stripe')).not.toBeNull();
    expect(bar.hasAttribute('aria-valuenow')).toBe(false);
    expect(bar.style.height).toBe('6px');
    expect(bar.style.borderRadius).toBe('3px');
  });
});
