// Exported entry points and the recovery driver.
