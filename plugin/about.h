// SPDX-License-Identifier: GPL-3.0-or-later
// Texts and version of the about record, shared with the version resource (plugin/mirotel.rc,
// which the resource compiler reads with this header). Plain macros only, so that both the
// C++ compiler and the resource compiler understand them.
#pragma once

#define MIROTEL_TITLE "ソラミツ"
#define MIROTEL_DATE "1998/12/20"
#define MIROTEL_COPYRIGHT "1998 (C) mirotel developers"
#define MIROTEL_COMMENTS "Pictures of the Sega Saturn edition of ソラミツ"
#define MIROTEL_FILE_DESCRIPTION "norvビューワー用Plug-in"
#define MIROTEL_MODULE_NAME "mirotel.norv"
#define MIROTEL_VERSION_MAJOR 1
#define MIROTEL_VERSION_MINOR 1
#define MIROTEL_VERSION_TEXT "1.1.0.0"
