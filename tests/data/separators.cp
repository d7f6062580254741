; every separator of the tokenizer, bytes that are none, and an empty line

ibyte 41 = ucs 41
i byte=42==ucs=42 name
   x 43   y 43
Ai44 45 B C45
I 46 I 46
x	47 y 47 z47
x 48	y 48 u48
byte 49 = ucs 49 extra tokens = here
==x==50==y==50
x i53 y i53
x 51 y
x 52 y 52
