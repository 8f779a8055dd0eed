// Opens the probe page on install, as the test cannot open an extension's page itself.
'use strict';
const api = globalThis.browser ?? globalThis.chrome;
api.runtime.onInstalled.addListener(() => api.tabs.create({ url: api.runtime.getURL('probe.html') }));
