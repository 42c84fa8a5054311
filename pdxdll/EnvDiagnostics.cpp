// Environment diagnostics.
