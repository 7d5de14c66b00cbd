// Cache-reset hooks. Every module that keeps pointers or records taken from the shared segments
// registers one hook where it lives:
//     static const OdResetHook kHook(OdHook::TagSearch, reset_tag_search);
// A database change runs them all in the fixed order of OdHook before the segments are
// remapped; a few other events run single hooks (closing, mapping another project).
#pragma once

enum class OdHook : int {
    TagLink,
    BatchItems,
    Security,
    Stations,
    InstPanels,
    ItemAttr,
    ItemInf,
    SoftKeys,
    TagList1,
    TagList2,
    TagWinIdx,
    Tuning,
    InstSearch1,
    InstSearch2,
    TagSearch,
    TagCache,
    // Not a cache: the tag search's probe state, cleared after the segments are remapped.
    AfterRemap,
    Count
};

// A registration lives as long as the hook object: its destructor takes the hook out again.
// Declared after the cache it resets (in the same file), it is destroyed before that cache at
// exit or unload, so a close run by the unload handler after the static destructors never
// resets a cache that no longer exists, whichever of the two the system runs first.
class OdResetHook {
public:
    OdResetHook(OdHook slot, void (*fn)());
    ~OdResetHook();
    OdResetHook(const OdResetHook&) = delete;
    OdResetHook& operator=(const OdResetHook&) = delete;

private:
    OdHook slot_;
    void (*fn_)();
};

// Every registered cache hook, in the order of OdHook (TagLink .. TagCache).
void od_reset_caches();
void od_run_reset_hook(OdHook slot);
// The instrument dictionary caches, whose records may point into another project's segment.
void od_reset_instrument_cache();
// The tag-list caches.
void od_reset_tag_list_cache();
