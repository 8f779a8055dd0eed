// The tests use the add-on session's own FFI layer, so they exercise exactly what it does.
export * from '../../addon/zl.mjs';
