// What may stand at a copy's final name, judged alike on both hosts.
#include "platform/pending_file.h"

#include "platform/errors.h"

int final_name_verdict(const FinalNameLook& look, bool force) {
    if (look.link)
        return RT_ACCESS;
    if (look.same_file)
        return ST_SAME_FILE;
    if (!look.regular || force)
        return 0;
    return look.read_only ? RT_ACCESS : 0;
}
