#include "track_fixture.h"
