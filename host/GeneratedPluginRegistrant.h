#pragma once

#include <memory>

class DeepLinkReceiver;

// Registers the eight native services the application library calls, in this order: deep-link
// receiver, file picker, Firebase core, push messaging, local notifications, rich-text bridge,
// preference store, URL opener.
void RegisterGeneratedPlugins(std::unique_ptr<DeepLinkReceiver> deepLinks);
