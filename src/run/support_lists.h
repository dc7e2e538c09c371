// The L command's lists of supported flash parts and chipsets.
#ifndef PROMBURN_RUN_SUPPORT_LISTS_H
#define PROMBURN_RUN_SUPPORT_LISTS_H

void PrintSupportLists();

#endif
