int kestrune_signals_placeholder = 0;
