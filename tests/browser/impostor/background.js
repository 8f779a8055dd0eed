// Present so the test can find this extension's id (Chromium lists the worker's address).
'use strict';
