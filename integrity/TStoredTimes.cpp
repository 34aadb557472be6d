/*
 * Shifts the day count by CRVDateDelta and converts with the engine's decoder.
 */
#include "integrity/TStoredTimes.h"

#include "CRVTypes/CRVDateTime.h"

double storedfiletime(const TFileTime& time) {
    return CRVDateTimeToDateTime({time.days + CRVDateDelta, time.ms});
}
