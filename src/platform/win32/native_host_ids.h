// Resource and control numbers of the library's own windows, shared by the resource script
// (resources/win32/ZarkCipher.rc) and the code that drives the windows. Plain macros, so
// that the resource compiler reads them too.
#pragma once

// Window templates.
#define ZK_IDD_OVERWRITE 1008        /* yes / overwrite all / no / cancel */
#define ZK_IDD_PROGRESS 1009         /* the progress window */
#define ZK_IDD_OVERWRITE_YES_NO 1011 /* yes / no */
#define ZK_IDD_EMPTY_FOLDER 1045     /* empty folders are left out */

// Icon groups.
#define ZK_IDI_OVERWRITE 1002    /* shown in both overwrite questions */
#define ZK_IDI_WINDOW 1044       /* the windows' own icon */
#define ZK_IDI_EMPTY_FOLDER 1046 /* shown in the empty-folder question */

// Clips (resource type "AVI").
#define ZK_IDR_CLIP_ENCRYPT 1005 /* played for clip kind 10 */
#define ZK_IDR_CLIP_DECRYPT 1007 /* played for clip kind 11 */

// Controls.
#define ZK_IDC_ANIMATION 1001
#define ZK_IDC_FILE_LINE 1003 /* the progress window's file line; the questions' path */
#define ZK_IDC_OVERWRITE_ALL 1004
#define ZK_IDC_BAR 1006
#define ZK_IDC_TIME_LEFT 900
