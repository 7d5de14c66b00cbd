// A header of the description check's fixture: the functions whose names end in "Bare" lack
// their one-line description; the others have one.
#pragma once

#include "kelt_api.h"

OD_BEGIN_C
// Described.
OD_API int OdDescribed(void);
OD_API int OdSharedCommentBare(void);

// ---- a divider is no description ----
OD_API int OdAfterDividerBare(void);
OD_API int OdTrailing(void);  // described after the declaration
// A comment a blank line away describes nothing below it.

OD_API int OdAfterBlankBare(void);
// Globals are not functions.
OD_API extern int Od_Global;
OD_END_C

#ifdef __cplusplus
// A class exported whole: its member functions need descriptions too.
class OD_API CUndescribed {
public:
    // Described.
    CUndescribed();
    int MemberBare();
    static int s_Count;
};
#endif
