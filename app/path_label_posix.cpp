#include "app/path_label.h"

// The layer's GTK view shortens its statics and gives them their tooltips.
void ShortenPathLabels(HWND) {}
