// The module's application object, constructed when the module is loaded and destroyed when it is
// unloaded. This file is linked into the module itself so that the object is always there.
#include "viewer/viewer.h"

const MessageMapEntry PluginApp::kMessageEntries[] = {EndOfMessageMap()};
const MessageMap PluginApp::kMessageMap = {&CWinApp::kMessageMap, PluginApp::kMessageEntries};

PluginApp::~PluginApp() = default;

const MessageMap* PluginApp::GetMessageMap() const { return &kMessageMap; }

PluginApp ThePluginApp;
