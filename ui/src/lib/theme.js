// Design constants for code that needs a colour value (SVG strokes, inline
// styles); the same values are the CSS variables of styles/global.css.
export const colors = Object.freeze({
  primary: '#2B7DE9',
  primaryHover: '#1A6AD4',
  primaryPressed: '#155AB8',
  primaryLight: '#EBF4FE',
  safe: '#34C759',
  safeLight: '#EAFBF0',
  low: '#5AC8FA',
  lowLight: '#EDF9FF',
  caution: '#FF9F0A',
  cautionLight: '#FFF7E6',
  high: '#E8590C',
  highLight: '#FFF1E6',
  textTitle: '#1D2129',
  textBody: '#4E5969',
  textCaption: '#86909C',
  textDisabled: '#C9CDD4',
  border: '#F2F3F5',
  divider: '#E5E6EB',
  bgPage: '#F7F8FA',
  bgCard: '#FFFFFF',
});

export const durations = Object.freeze({
  viewSwitchMs: 250,
  modalMs: 200,
  countUpMs: 1200,
});

export const PRODUCT_NAME = 'Velmora';
