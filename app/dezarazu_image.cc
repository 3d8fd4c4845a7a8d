// The Dezarazu object image: the application class and its rows 4 to 7.
#include "app/dezarazu5.h"
#include "runtime/object_image.h"

VIZEZ_OBJECT_IMAGE(Dezarazu5, {Dezarazu5::kSubjectControlSelector, &EntrySubjectControl},
                   {Dezarazu5::kSubjectReadySelector, &EntrySubjectReady},
                   {Dezarazu5::kObserverConnectSelector, &EntryObserverConnect},
                   {Dezarazu5::kObserverNotifySelector, &EntryObserverNotify});
