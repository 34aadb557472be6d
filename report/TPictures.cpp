#include "report/TPictures.h"

#include <QtGlobal>

// Q_INIT_RESOURCE names a function in the global namespace, so it cannot be called from inside one.
static void initTessoraResource() {
    Q_INIT_RESOURCE(tessora);
}

void loadPictures() {
    initTessoraResource();
}
