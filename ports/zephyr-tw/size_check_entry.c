/* Entry of the size-check image: it keeps everything the real image's entry reaches. */
int main(void);
void tarnwell_size_check_entry(void) { main(); }
