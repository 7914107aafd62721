// The status bar with the state it paints from, for the tests that drive it in a DOM.
export { buildStatusBar, followSyncEvents, setPaused, syncStatus } from '../../src/shell/statusbar';
export { currentVault, vaults } from '../../src/state';
