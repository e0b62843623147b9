// The settings object of PELOPTIONS as the TV engine reaches it. The engine uses Load,
// dispProp, DoModal, CloseDialog and SetCallback; the object answers dispProp with
// E_NOTIMPL. The interface is declared once, with the settings library.
#pragma once

#include "options/pelpref.h"
