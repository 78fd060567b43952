import { riskTag } from './model.js';

export function RiskTag({ level }) {
  const tag = riskTag(level);
  return <span class={`risk-tag risk-tag-${tag.tone}`}>{tag.text}</span>;
}
