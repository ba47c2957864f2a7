// Texts of the about record, shared with the version resource.
#pragma once

#define MIROTEL_TITLE "ソラミツ"
#define MIROTEL_DATE "1998/12/20"
#define MIROTEL_COPYRIGHT "1998 (C) mirotel developers"
#define MIROTEL_COMMENTS "Pictures of the Sega Saturn edition of ソラミツ"
#define MIROTEL_FILE_DESCRIPTION "norvビューワー用Plug-in"
#define MIROTEL_MODULE_NAME "mirotel.norv"
#define MIROTEL_VERSION_TEXT "1.1.0.0"
