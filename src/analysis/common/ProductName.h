// The application's package name and OEM version as the detection module asks for them.
// The name decides a few detector defaults; tests may replace it for the whole process.
#pragma once

// "Curbwarden", or the name installed by SetProductNameForTesting.
const char* GetProductName();
// Always "".
const char* GetOemVersion();
// Replaces the product name for the rest of the process (the text is not copied and must outlive its use);
// null restores "Curbwarden". For tests of the other packages' behaviour.
void SetProductNameForTesting(const char* name);
