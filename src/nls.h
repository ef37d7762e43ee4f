// The translation of the core's messages: _(text) looks text up in the
// package's catalogue when native language support is built in.
#ifndef TULM_NLS_H
#define TULM_NLS_H

#ifdef ENABLE_NLS
#include <libintl.h>
#define _(String) dgettext("tulm", String)
#else
#define _(String) (String)
#endif

#endif
