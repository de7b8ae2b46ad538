// Resource identifiers of the Windows stub, shared by its resource script and its code.
#pragma once

// The two texts a build may write into its copy of the stub: the first is shown above the
// password box, the second after the files were restored.
#define ZK_STUB_TEXT_INTRO 6000
#define ZK_STUB_TEXT_DONE 7000

// The password dialog and its controls.
#define ZK_STUB_DIALOG_PASSWORD 100
#define ZK_STUB_INTRO 101
#define ZK_STUB_PASSWORD 102
#define ZK_STUB_FOLDER 103
#define ZK_STUB_BROWSE 104
