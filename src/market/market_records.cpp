#include "market/market_records.h"
